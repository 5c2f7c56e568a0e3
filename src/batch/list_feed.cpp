// The batch's feed of images.
#include "batch/list_feed.h"

#include <algorithm>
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

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

ListFeed::ListFeed(PathList& list, const Options& options, Ledger& ledger,
                   std::optional<unsigned> lookup_helpers, const PaletteRecord* record)
    : list_(list), options_(options), ledger_(ledger), record_(record) {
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
  block_outputs_.resize(block_.size());
  const std::vector<std::string_view> folders = folders_to_read_ahead();
  // The dates first, while a thread apiece reads the records of the
  // block's folders; then the record, for what the dates left up to date.
  lookups_->for_each(
      folders.size() + block_.size(),
      [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
          if (i < folders.size()) {
            record_->read_ahead(folders[i]);
          } else {
            look_at_dates(i - folders.size());
          }
        }
      },
      folders.size());
  lookups_->for_each(block_.size(),
                     [this](std::size_t first, std::size_t end) { look_at_record(first, end); });
  // Found up to date together, they end together: a write for the block.
  ledger_.skipped_together(block_, block_seconds_);
  return !block_.empty();
}

// The folders of the block's outputs whose record may be asked, in list
// order, as many as the record keeps; each entry's folder kept in
// block_folders_ for the look-ups.
std::vector<std::string_view> ListFeed::folders_to_read_ahead() {
  std::vector<std::string_view> folders;
  block_folders_.resize(block_.size());
  for (std::size_t i = 0; i < block_.size(); ++i) {
    if (!looked_up(block_[i])) continue;
    const std::string_view folder = PaletteRecord::folder_of(block_[i].output_path);
    block_folders_[i] = folder;
    if (folders.size() == PaletteRecord::kFoldersKept ||
        std::find(folders.begin(), folders.end(), folder) != folders.end())
      continue;
    folders.push_back(folder);
  }
  return folders;
}

// With -u, whether the entry's output is looked up: an image to be refused
// is never skipped.
bool ListFeed::looked_up(const ImageItem& item) const {
  return freshness_ && !item.too_long && !item.outside_tree;
}

// Whether -u passes over the image. A check with -u takes only the outputs
// a re-run would trust, and passes over the rest, which a re-run converts
// anyway.
bool ListFeed::passed_over(const ImageItem& item) const {
  return (item.staleness == Staleness::up_to_date) != options_.check;
}

// With -u, for an image whose output is up to date (with --check, one that
// is not): the seconds the look took; nothing for an image to take, whose
// item then says why.
std::optional<double> ListFeed::time_to_find_up_to_date(ImageItem& item) const {
  if (!looked_up(item)) return std::nullopt;
  const auto started = Clock::now();
  item.staleness = freshness_->staleness(item.image_path, item.output_path);
  if (!passed_over(item)) return std::nullopt;
  return seconds_since(started);
}

// The two steps of time_to_find_up_to_date for the block's entry i, the
// seconds kept in block_seconds_ (-1 for an image to take).
void ListFeed::look_at_dates(std::size_t i) {
  ImageItem& item = block_[i];
  if (!looked_up(item)) return;
  const auto started = Clock::now();
  item.staleness = freshness_->by_dates(item.image_path, item.output_path, block_outputs_[i]);
  block_seconds_[i] = seconds_since(started);
}

// For the entries first to end, each folder's record held once for its
// run of entries: a hold per entry would have every thread take the one
// lock at once. The seconds stay those of the look at the files: the
// record is asked in memory.
void ListFeed::look_at_record(std::size_t first, std::size_t end) {
  std::optional<PaletteRecord::FolderHold> held;
  std::string_view held_folder;
  for (std::size_t i = first; i < end; ++i) {
    if (block_seconds_[i] < 0) continue;
    ImageItem& item = block_[i];
    if (item.staleness == Staleness::up_to_date) {
      const std::string_view folder = block_folders_[i];
      if (!held || folder != held_folder) {
        held.reset();  // before the next: reading a folder takes the lock alone
        held.emplace(record_->hold_folder(folder));
        held_folder = folder;
      }
      item.staleness = freshness_->by_record(*held, item.output_path, block_outputs_[i]);
    }
    if (!passed_over(item)) block_seconds_[i] = -1;
  }
}

}  // namespace idx2bmp::batch
