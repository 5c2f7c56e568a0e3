// The images the batch works on, as the worker pool's feed: the next entry
// of the list that is this shard's and, with -u, not up to date, with its
// output path. With -u over a list known in advance, the times are looked
// up a block of entries at a time, on several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/freshness.h"
#include "batch/image_item.h"
#include "batch/ledger.h"
#include "batch/lookup_pool.h"
#include "batch/options.h"
#include "batch/path_list.h"
#include "batch/worker_pool.h"

namespace idx2bmp::batch {

class ListFeed final : public Feed<ImageItem> {
 public:
  // Skipped images are recorded in the ledger as they are found; -u
  // trusts the record of palettes, there with -u. With
  // lookup_helpers, -u looks up by blocks on that many threads beside the
  // caller's.
  ListFeed(PathList& list, const Options& options, Ledger& ledger,
           std::optional<unsigned> lookup_helpers, const PaletteRecord* record);

  std::optional<ImageItem> next() override;
  void abandon() noexcept override;

  // After a stop, once the pool has ended: the rest of a list known in
  // advance (operands, a regular file) read to its end without converting,
  // each of the shard's images recorded as not started, so that the joblog
  // names every image listed. A pipe's rest is left unread: it may never
  // end. False when it was left so.
  bool record_rest_not_started();

  // The shard's images read so far, and whether the list has ended.
  std::size_t listed() const { return listed_.load(); }
  bool list_done() const { return list_done_.load(); }
  // The shard's share of a total known at the start.
  std::optional<std::size_t> known_total() const { return total_; }

 private:
  std::optional<ImageItem> next_listed();
  std::optional<ImageItem> next_of_block();
  bool fill_block();
  std::vector<std::string_view> folders_to_read_ahead();
  bool looked_up(const ImageItem& item) const;
  bool passed_over(const ImageItem& item) const;
  std::optional<double> time_to_find_up_to_date(ImageItem& item) const;
  void look_at_dates(std::size_t i);
  void look_at_record(std::size_t first, std::size_t end);

  PathList& list_;
  const Options& options_;
  Ledger& ledger_;
  const PaletteRecord* record_;         // with -u
  std::optional<Freshness> freshness_;  // for -u
  std::optional<LookupPool> lookups_;   // for a list read by blocks
  std::optional<std::size_t> total_;
  std::size_t entries_read_ = 0;
  std::atomic<std::size_t> listed_{0};
  std::atomic<bool> list_done_{false};
  std::atomic<bool> abandoned_{false};
  std::vector<ImageItem> block_;                 // the entries of the block read
  std::vector<double> block_seconds_;            // each one's look-up when up to date, else -1
  std::vector<FileStatus> block_outputs_;        // each one's output, as its dates were looked at
  std::vector<std::string_view> block_folders_;  // each one's output's folder
  std::size_t block_next_ = 0;                   // the first not given yet
};

}  // namespace idx2bmp::batch
