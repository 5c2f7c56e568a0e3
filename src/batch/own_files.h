// The run's own files, the joblog and the failed list, kept apart from the
// files it reads: written over an input, they would destroy it (a retry
// whose failed list is its own list, cut to nothing before it is read).
#pragma once

#include <optional>
#include <string>

#include "batch/options.h"

namespace idx2bmp::batch {

// The first of the joblog and the failed list that is, by identity (any
// spelling, a hard or symbolic link), the list of images, standard input
// when the list is read from it and it is a file, a colour table, an image
// given as an operand, or the other one: the mistake to print, naming both,
// as "the joblog 'run.tsv' and the list 'run.tsv' are the same file".
// Nothing when each is a file of its own.
std::optional<std::string> own_file_clash(const Options& options);

}  // namespace idx2bmp::batch
