/*
 * Turns metafile bytes into PNG bytes by way of files: the input is written into a fresh folder, a
 * child process runs on it, and its output is read back after checks on type, size and signature.
 * The folder object owns what lies on disk, so leaving by return or by exception removes it. A
 * failed system call or a bad output raises OSError, a child that ran and failed RuntimeError or
 * TimeoutError.
 */
#include "formats/image/emf_converter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/process.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::image {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::size_t kChildOutputCap = 64 * 1024;

// Reads errno, so it has to be called right after the failing call, before another one can change
// it.
[[noreturn]] void fail_errno(const std::string& what) {
    throw OSError("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": " + what);
}

// A fresh folder under TMPDIR (else /tmp), removed with everything in it when the owner goes.
class CallFolder {
public:
    CallFolder() {
        std::string root = environment_variable("TMPDIR").value_or("");
        std::string pattern = (root.empty() ? "/tmp" : root) + "/zt-inkscape-XXXXXX";
        // mkdtemp replaces the XXXXXX inside the string itself, which is why path_ is taken from
        // pattern afterwards.
        if (!::mkdtemp(pattern.data())) fail_errno("cannot create a temporary folder");
        path_ = pattern;
    }
    ~CallFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    CallFolder(const CallFolder&) = delete;
    CallFolder& operator=(const CallFolder&) = delete;

    std::string make(const std::string& name) const {
        std::string dir = path_ + "/" + name;
        if (::mkdir(dir.c_str(), 0700) != 0) fail_errno(dir);
        return dir;
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void write_new_file(const std::string& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) fail_errno(path);
    std::size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from done; an interrupted call is
    // repeated.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno(path);
        done += static_cast<std::size_t>(n);
    }
    // Some write errors show up only at close, so its result counts too.
    if (fd.close() != 0) fail_errno(path);
}

// The output, read only when it is a regular file (no link followed) below the bound that
// starts with the PNG signature.
std::string read_png_output(const std::string& path, std::size_t max_bytes) {
    // O_NONBLOCK keeps the open from waiting when the name is a pipe; a symbolic link fails to
    // open and is reported as a missing output.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw OSError("Inkscape wrote no output file");
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd.get(), &info) != 0) fail_errno(path);
    if (!S_ISREG(info.st_mode)) throw OSError("Inkscape's output is not a regular file");
    // A size equal to the bound is refused too: the child is given the same number as its file
    // size limit, so such a file may have been cut off there.
    if (static_cast<std::uint64_t>(info.st_size) >= max_bytes)
        throw OSError("Inkscape's output is larger than " + std::to_string(max_bytes) + " bytes");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno(path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Drops the unread tail if the file shrank after fstat. An output of fewer than 8 bytes, even
    // an empty one, then fails the signature comparison.
    bytes.resize(done);
    if (bytes.compare(0, kPngSignature.size(), kPngSignature) != 0) throw OSError("Inkscape's output is not a PNG file");
    return bytes;
}

}  // namespace

bool is_emf(std::string_view bytes) {
    // The size test comes first because compare throws when its offset lies past the end; the
    // explicit length keeps the literal's zero bytes.
    return bytes.size() >= 44 && bytes.compare(0, 4, std::string_view("\x01\0\0\0", 4)) == 0 &&
           bytes.compare(40, 4, " EMF") == 0;
}

std::string convert_emf_to_png(std::string_view emf_bytes, const EmfConversionOptions& options) {
    CallFolder folder;
    std::string home = folder.make("home");
    std::string input = folder.file("input.emf");
    std::string output = folder.file("output.png");
    write_new_file(input, emf_bytes);

    ProcessOptions process;
    process.argv = {options.program, input, "--export-type=png", "--export-filename", output};
    process.working_directory = folder.path();
    process.env = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", folder.make("config")},
        {"XDG_CACHE_HOME", folder.make("cache")},
        {"XDG_DATA_HOME", folder.make("data")},
        {"XDG_STATE_HOME", folder.make("state")},
        {"XDG_RUNTIME_DIR", folder.make("runtime")},
        {"TMPDIR", folder.make("tmp")},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
    process.output_cap = kChildOutputCap;
    process.timeout = options.timeout;
    process.limits.cpu_seconds = options.cpu_seconds;
    process.limits.file_size_bytes = options.max_output_bytes;
    process.limits.address_space_bytes = options.address_space_bytes;

    ProcessResult result = run_process(std::move(process));
    // The deadline is tested before the signal, since a child killed for running too long could
    // otherwise be reported as ended by a signal.
    if (result.timed_out)
        throw TimeoutError("Inkscape did not finish within " + std::to_string(options.timeout.count()) + " ms");
    if (result.signal != 0) throw RuntimeError("Inkscape was ended by signal " + std::to_string(result.signal));
    if (!result.ok()) throw RuntimeError("Inkscape exited with status " + std::to_string(result.exit_code));
    return read_png_output(output, options.max_output_bytes);
}

}  // namespace zanth_tessel::image
