// Output files in place or whole, over the system's file calls.
#include "files/output_file.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>

#include "failures/failure.h"
#include "paths/path_rules.h"
#include "platform/error_reason.h"

namespace idx2bmp {
namespace {

// Names tried for a temporary file before giving up: a clash with a file
// left over from an earlier process is unlikely even once.
constexpr int kTemporaryNameAttempts = 4;

// Each with the reason of the system call that just failed.
[[noreturn]] void raise_create_error(const std::string& path) {
  const char* reason = last_error_reason();
  raise_failure<EFCreateError>("Cannot create file " + path, reason);
}

// An output held open elsewhere, which may be let go.
[[noreturn]] void raise_held_error(const std::string& path) {
  raise_failure<EOutputHeld>("Cannot create file " + path, kHeldElsewhere);
}

[[noreturn]] void raise_write_error() {
  raise_failure<EWriteError>("Stream write error", last_error_reason());
}

std::uint64_t process_seed() noexcept {
  std::uint64_t seed = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    seed ^= std::uint64_t{device()} << 32 | device();
  } catch (...) {
    // No entropy source: the clock alone, and the name attempts after a clash.
  }
  return seed;
}

// Sixteen hex digits, different for every call in this process and, by the
// seed, most likely from those of any other process.
std::string unique_part() {
  static const std::uint64_t seed = process_seed();
  static std::atomic<std::uint64_t> calls{0};
  // splitmix64: distinct inputs give distinct, well-spread outputs.
  std::uint64_t z = seed + (calls.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
  z = (z ^ z >> 30) * 0xBF58476D1CE4E5B9u;
  z = (z ^ z >> 27) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, z >>= 4) text[static_cast<std::size_t>(i)] = kDigits[z & 0xF];
  return text;
}

constexpr std::string_view kTemporarySuffix = ".idx2bmp-tmp";

// "<path>.<unique>.idx2bmp-tmp" names the output it stands for.
std::string full_temporary_path(const std::string& path, const std::string& unique) {
  return path + "." + unique + std::string(kTemporarySuffix);
}

// "<folder>/<unique>.idx2bmp-tmp", for an output name too long to take 29
// bytes more: no longer than the output's own name, so it fits wherever
// that does, whatever the system's and code page's limit.
std::string short_temporary_path(const std::string& path, const std::string& unique) {
  return path.substr(0, name_start(path, kNativePathRules)) + unique +
         std::string(kTemporarySuffix);
}

// The first of a few fresh temporary names beside path that take() gets,
// "" when it gets none. Each unique part is tried in the full form, then,
// where that fails (a name too long, most likely), in the short one.
template <class Take>
std::string take_temporary_name(const std::string& path, Take take) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string unique = unique_part();
    for (auto form : {full_temporary_path, short_temporary_path}) {
      std::string temporary = form(path, unique);
      if (take(temporary)) return temporary;
    }
  }
  return {};
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  constexpr std::size_t kUniqueLength = 16;
  if (!name.ends_with(kTemporarySuffix)) return false;
  name.remove_suffix(kTemporarySuffix.size());
  if (name.size() < kUniqueLength) return false;
  const std::string_view unique = name.substr(name.size() - kUniqueLength);
  if (unique.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  // The short form, or the full one's dot after the output's name.
  return name.size() == kUniqueLength || name[name.size() - kUniqueLength - 1] == '.';
}

OutputFile OutputFile::create_in_place(const std::string& path, const InputFile& must_differ_from) {
  OutputFile output;
  output.file_ = native_create(path, must_differ_from.file_);
  if (output.file_ == kInvalidFile) raise_create_error(path);
  output.path_ = path;
  return output;
}

OutputFile OutputFile::create_whole_or_nothing(const std::string& path,
                                               const InputFile& must_differ_from, bool durable) {
  ExistingOutput found;
  OutputFile output;
  output.existing_ = native_hold_existing(path, must_differ_from.file_, found);
  if (found == ExistingOutput::other) return create_in_place(path, must_differ_from);
  if (found == ExistingOutput::refused) raise_create_error(path);
  if (found == ExistingOutput::held) raise_held_error(path);
  output.path_ = path;
  output.durable_ = durable;
  // Without a name, a file that a kill leaves is gone with the process.
  output.file_ = native_create_unnamed_beside(path, output.existing_);
  output.unnamed_ = output.file_ != kInvalidFile;
  if (output.unnamed_) return output;
  output.temporary_path_ = take_temporary_name(path, [&](const std::string& temporary) {
    output.file_ = native_create_new(temporary, output.existing_);
    return output.file_ != kInvalidFile;
  });
  if (output.temporary_path_.empty()) raise_create_error(path);
  return output;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::exchange(other.file_, kInvalidFile)),
      existing_(std::exchange(other.existing_, kInvalidFile)),
      path_(std::exchange(other.path_, {})),
      temporary_path_(std::exchange(other.temporary_path_, {})),
      unnamed_(other.unnamed_),
      durable_(other.durable_),
      written_(other.written_) {}

OutputFile::~OutputFile() {
  // Removed while still held, so that no other run takes it for abandoned.
  if (!temporary_path_.empty()) native_remove(temporary_path_);
  if (file_ != kInvalidFile) native_close(file_);
  if (existing_ != kInvalidFile) native_close(existing_);
}

void OutputFile::write(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  written_ = true;
  // The system may store less than asked (a single write is capped near
  // 2 GiB on Linux); go on until all is stored or nothing more is.
  while (count > 0) {
    std::size_t stored = native_write(file_, bytes, count);
    if (stored == 0) raise_write_error();
    bytes += stored;
    count -= stored;
  }
}

void OutputFile::commit_unnamed(const std::function<void()>& once_named) {
  if (durable_ && !native_flush(file_)) raise_write_error();
  unnamed_ = false;
  // Written data that the close reports lost never gets a name.
  if (!native_close_holding(file_)) raise_write_error();
  if (existing_ == kInvalidFile && native_name(file_, path_)) {
    let_go_named(once_named);
    return;
  }
  // An earlier output, or something that took the name since the look at it
  // (another process): a name beside it, held, then the rename over it.
  temporary_path_ = take_temporary_name(
      path_, [&](const std::string& temporary) { return native_name(file_, temporary); });
  if (temporary_path_.empty()) raise_create_error(path_);
  replace_by_temporary(once_named);
}

void OutputFile::commit(const std::function<void()>& once_named) {
  if (unnamed_) {
    commit_unnamed(once_named);
    return;
  }
  if (temporary_path_.empty()) {
    const NativeFile file = std::exchange(file_, kInvalidFile);
    if (file != kInvalidFile && !native_close(file) && written_) raise_write_error();
    if (once_named) once_named();
    return;
  }
  // Until the rename, every failure leaves the temporary file to the
  // destructor, which removes it.
  if (durable_ && !native_flush(file_)) raise_write_error();
  if (!native_keep_on_close(file_) || !native_close_holding(file_)) raise_write_error();
  replace_by_temporary(once_named);
}

// The temporary file, closed for writing but still held (so that no other
// run removes it), takes the output's name.
void OutputFile::replace_by_temporary(const std::function<void()>& once_named) {
  if (!native_replace(temporary_path_, path_, std::exchange(existing_, kInvalidFile), durable_)) {
    // On Windows, another conversion may take the output in the moment
    // between its release and the move.
    if (native_replace_refused_for_an_open(path_)) raise_held_error(path_);
    raise_create_error(path_);
  }
  temporary_path_.clear();
  let_go_named(once_named);
}

// The output whole at its name: with durable, the name to the disk; then
// once_named, while it is still held, once nothing left can fail the
// conversion but the hold's own close, after the data was kept.
void OutputFile::let_go_named(const std::function<void()>& once_named) {
  if (durable_ && !native_flush_directory_of(path_)) {
    native_close(std::exchange(file_, kInvalidFile));
    raise_write_error();
  }
  if (once_named) once_named();
  if (!native_close(std::exchange(file_, kInvalidFile))) raise_write_error();
}

}  // namespace idx2bmp
