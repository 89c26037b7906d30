#pragma once
// The layout of a zip's stored data, read from its central directory. libzip reads each entry
// where the directory says, so a crafted archive can list many entries over one piece of
// compressed data (or over one another's headers): a few hundred kilobytes then inflate to
// gigabytes, each entry within the caps. An archive whose entries' stored bytes overlap is
// refused before anything is inflated.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zanth_tessel::ooxml {

// Up to `size` bytes of the archive from `offset` (fewer at its end).
using ZipBytes = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// ValueError naming `label` when two entries' stored bytes (local header, name, extra field and
// compressed data) overlap, when an entry's data runs into the central directory, when the name
// of an entry differs between the directory and its local header, or when the directory cannot
// be read. `archive_size` is the archive's length in bytes.
void check_zip_layout(const ZipBytes& read_at, std::uint64_t archive_size, const std::string& label);

}  // namespace zanth_tessel::ooxml
