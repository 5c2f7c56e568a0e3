// The outcomes of the images.
#include "batch/ledger.h"

#include <new>

namespace idx2bmp::batch {
namespace {

ImageRecord record_of(const ImageItem& item, Outcome outcome) {
  ImageRecord record;
  record.image = item.image_path;
  record.output = item.output_path;
  record.outcome = outcome;
  return record;
}

}  // namespace

void Ledger::record(const ImageItem& item, const JobOutcome& outcome) {
  if (outcome.outcome == Outcome::not_started) {
    not_started(item, outcome.why);
    return;
  }
  count(outcome.outcome);
  if (outcome.lacked_bytes.value_or(0) != 0) short_.fetch_add(1);
  try {
    if (outcome.outcome == Outcome::failed) report_failure(item.image_path, outcome.report);
    ImageRecord record = record_of(item, outcome.outcome);
    record.class_name = outcome.class_name;
    record.message = outcome.message;
    record.seconds = outcome.seconds;
    record.reason = outcome.reason;
    record.lacked_bytes = outcome.lacked_bytes;
    log_.record(record);
  } catch (const std::bad_alloc&) {
    // Counted all the same; only its words are lost.
  }
}

void Ledger::skipped(const ImageItem& item, double seconds) {
  count(Outcome::skipped);
  try {
    ImageRecord record = record_of(item, Outcome::skipped);
    record.seconds = seconds;
    log_.record(record);
  } catch (const std::bad_alloc&) {
  }
}

void Ledger::skipped_together(const std::vector<ImageItem>& block,
                              const std::vector<double>& seconds) {
  for (const double look : seconds) {
    if (look >= 0) count(Outcome::skipped);
  }
  try {
    std::vector<ImageRecord> records;
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (seconds[i] < 0) continue;
      records.push_back(record_of(block[i], Outcome::skipped));
      records.back().seconds = seconds[i];
    }
    log_.record_together(records);
  } catch (const std::bad_alloc&) {
  }
}

void Ledger::not_started(const ImageItem& item, std::string_view why) {
  try {
    ImageRecord record = record_of(item, Outcome::not_started);
    record.message = why;
    log_.record(record);
  } catch (const std::bad_alloc&) {
  }
}

void Ledger::count_into(ProgressFigures& figures) const {
  figures.converted = converted_.load();
  figures.skipped = skipped_.load();
  figures.failed = failed_.load();
}

void Ledger::count(Outcome outcome) {
  switch (outcome) {
    case Outcome::converted: converted_.fetch_add(1); break;
    case Outcome::skipped: skipped_.fetch_add(1); break;
    case Outcome::failed: failed_.fetch_add(1); break;
    case Outcome::not_started: break;
  }
}

// The report after the line that names its image, in one write; in pieces
// when memory has run out even for that.
void Ledger::report_failure(const std::string& image_path, const std::string& report) {
  try {
    console_.report("Failed image: " + escaped_field(image_path) + "\n" + report);
  } catch (const std::bad_alloc&) {
    console_.report_in_pieces(image_path, report);
  }
}

}  // namespace idx2bmp::batch
