// The batch's feed of images.
#include "batch/list_feed.h"

#include <chrono>
#include <utility>

#include "batch/output_tree.h"
#include "paths/output_name.h"

namespace idx2bmp::batch {
namespace {

// Entries whose times are looked up together with -u: enough to keep the
// helpers busy between two hand-overs, few enough to start the first
// conversions soon.
constexpr std::size_t kUpdateBlock = 2048;

}  // namespace

ListFeed::ListFeed(PathList& list, const Options& options, Ledger& ledger,
                   std::optional<unsigned> lookup_helpers, const PaletteRecord* record)
    : list_(list), options_(options), ledger_(ledger) {
  if (const auto known = list.known_total()) total_ = shard_share(*known, options.shard);
  if (options.update)
    freshness_.emplace(options.low_table, options.high_table, *record, ledger.log());
  if (options.update && lookup_helpers) lookups_.emplace(*lookup_helpers);
}

void ListFeed::abandon() noexcept {
  abandoned_.store(true);
  list_.abandon();
}

bool ListFeed::record_rest_not_started() {
  if (!list_.known_total()) return false;
  abandoned_.store(false);
  list_.resume();
  while (std::optional<ImageItem> item = next_listed()) ledger_.not_started(*item);
  return true;
}

std::optional<ImageItem> ListFeed::next() {
  if (lookups_) return next_of_block();
  while (std::optional<ImageItem> item = next_listed()) {
    // Skips are decided here, where they cost no handing over: a re-run
    // over a converted archive never wakes a worker.
    const std::optional<double> seconds = time_to_find_up_to_date(*item);
    if (!seconds) return item;
    ledger_.skipped(*item, *seconds);
  }
  return std::nullopt;
}

// The next entry of the list that is this shard's, as an item.
std::optional<ImageItem> ListFeed::next_listed() {
  while (!abandoned_.load()) {
    std::optional<ListEntry> entry = list_.next();
    if (!entry) {
      if (list_.ended()) list_done_.store(true);
      return std::nullopt;
    }
    if (!in_shard(++entries_read_, options_.shard)) continue;
    listed_.fetch_add(1);
    ImageItem item;
    if (!entry->too_long) {
      item.output_path = options_.output_dir
                             ? output_path_in_tree(*options_.output_dir, entry->path)
                             : output_path_for(entry->path);
    }
    item.image_path = std::move(entry->path);
    item.too_long = entry->too_long;
    item.outside_tree = options_.output_dir && leaves_tree(item.image_path);
    return item;
  }
  return std::nullopt;
}

// Each entry of the block to convert, in list order (the up-to-date ones
// were recorded as skipped with the block). Once abandoned, the rest of the
// block's entries to convert, then nothing.
std::optional<ImageItem> ListFeed::next_of_block() {
  for (;;) {
    if (block_next_ == block_.size() && (abandoned_.load() || !fill_block())) return std::nullopt;
    const std::size_t i = block_next_++;
    if (block_seconds_[i] < 0) return std::move(block_[i]);
  }
}

// The next block of entries, their times looked up on several threads at
// once. False when the list has none left.
bool ListFeed::fill_block() {
  block_.clear();
  block_next_ = 0;
  while (block_.size() < kUpdateBlock) {
    std::optional<ImageItem> item = next_listed();
    if (!item) break;
    block_.push_back(std::move(*item));
  }
  block_seconds_.assign(block_.size(), -1);
  lookups_->for_each(block_.size(), [this](std::size_t i) {
    if (const auto seconds = time_to_find_up_to_date(block_[i])) block_seconds_[i] = *seconds;
  });
  // Found up to date together, they end together: a write for the block.
  ledger_.skipped_together(block_, block_seconds_);
  return !block_.empty();
}

// With -u, for an image whose output is up to date (with --check, one that
// is not): the seconds the look took; nothing for an image to take, whose
// item then says why. An image to be refused is never skipped.
std::optional<double> ListFeed::time_to_find_up_to_date(ImageItem& item) const {
  if (!freshness_ || item.too_long || item.outside_tree) return std::nullopt;
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  item.staleness = freshness_->staleness(item.image_path, item.output_path);
  // A check with -u takes only the outputs a re-run would trust, and passes
  // over the rest, which a re-run converts anyway.
  if ((item.staleness == Staleness::up_to_date) == options_.check) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace idx2bmp::batch
