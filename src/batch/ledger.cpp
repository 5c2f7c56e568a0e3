// The outcomes of the images.
#include "batch/ledger.h"

#include <new>

namespace idx2bmp::batch {

void Ledger::record(const ImageItem& item, const JobOutcome& outcome) {
  if (outcome.outcome == Outcome::not_started) {
    not_started(item, outcome.why);
    return;
  }
  count(outcome.outcome);
  try {
    if (outcome.outcome == Outcome::failed) report_failure(item.image_path, outcome.report);
    if (outcome.outcome == Outcome::missing || outcome.outcome == Outcome::different)
      report_not_right(item.output_path, outcome.message);
    log_.record({item.image_path, item.output_path, outcome.outcome, outcome.class_name,
                 outcome.message, outcome.seconds});
  } catch (const std::bad_alloc&) {
    // Counted all the same; only its words are lost.
  }
}

void Ledger::skipped(const ImageItem& item, double seconds) {
  count(Outcome::skipped);
  try {
    log_.record({item.image_path, item.output_path, Outcome::skipped, "", "", seconds});
  } catch (const std::bad_alloc&) {
  }
}

void Ledger::not_started(const ImageItem& item, std::string_view why) {
  try {
    log_.record({item.image_path, item.output_path, Outcome::not_started, "", why, 0});
  } catch (const std::bad_alloc&) {
  }
}

void Ledger::count_into(ProgressFigures& figures) const {
  figures.converted = converted_.load();
  figures.skipped = skipped_.load();
  figures.failed = failed_.load();
  figures.right = right_.load();
  figures.missing = missing_.load();
  figures.different = different_.load();
}

void Ledger::count(Outcome outcome) {
  switch (outcome) {
    case Outcome::converted: converted_.fetch_add(1); break;
    case Outcome::skipped: skipped_.fetch_add(1); break;
    case Outcome::failed: failed_.fetch_add(1); break;
    case Outcome::right: right_.fetch_add(1); break;
    case Outcome::missing: missing_.fetch_add(1); break;
    case Outcome::different: different_.fetch_add(1); break;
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

// A check's finding: the output and what is wrong with it, tab between,
// one line.
void Ledger::report_not_right(const std::string& output_path, const std::string& what) {
  console_.report(escaped_field(output_path) + '\t' + what + '\n');
}

}  // namespace idx2bmp::batch
