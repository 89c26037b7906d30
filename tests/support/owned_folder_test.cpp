/*
 * Checks the naming scheme that ties a folder to the process that made it, and the two clean-ups
 * built on it. A name is a prefix, a process id, that process's start ticks and a tail; the id and
 * start together tell a process from a later one given the same id. is_stale judges a name by
 * itself, while sweep and remove_own act on the entries of a root directory. The tests use a
 * process that has already ended as the dead owner, and a running child or the test itself as the
 * live one.
 */
#include "support/owned_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/gone_process.hpp"
#include "common/temp_dir.hpp"
#include "support/process.hpp"

namespace zanth_tessel::owned_folder {
namespace {

// Without a length the tail may be long and hold dashes, but it may not be empty.
constexpr Form kAnyTail{"tst-"};
// The tail must be exactly six letters or digits: the cases below leave "abc12", "abc12_" and
// "abc1234" alone even though their owner is gone.
constexpr Form kSixTail{"tst-", 6};

// Spells the format out by hand so that the expected names do not come from name_prefix itself.
// Prefix "tst-", pid 12, start 34 and tail "abc123" give "tst-12-34-abc123"; an empty tail still
// leaves the last dash.
std::string name(std::string_view prefix, long long pid, unsigned long long start, std::string_view tail) {
    return std::string(prefix) + std::to_string(pid) + "-" + std::to_string(start) + "-" + std::string(tail);
}

TEST(OwnedFolder, NamePrefixNamesThisProcessAndItsStart) {
    auto self = process_start_ticks(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(name_prefix("tst-"), name("tst-", ::getpid(), *self, ""));
    EXPECT_FALSE(is_stale(name_prefix("tst-") + "abc123", kSixTail));
}

// Only an owner known to be gone makes a folder stale; every name not of the exact form is left.
TEST(OwnedFolder, StaleOnlyWhenTheOwnerIsGone) {
    const zt_test::GoneProcess gone = zt_test::gone_process();
    ProcessOptions options;
    options.argv = {"sleep", "600"};
    options.stdout_mode = options.stderr_mode = ProcessOutput::discard;
    // The child has to stay alive until the last case is judged, hence the long sleep; leaving the
    // test destroys the Process, which kills it.
    Process live(std::move(options));
    const auto live_start = process_start_ticks(live.pid());
    ASSERT_TRUE(live_start);
    // The bare "pid-start" middle lets a case put a stray character before the pid or cut the name
    // short.
    const std::string dead = std::to_string(gone.pid) + "-" + std::to_string(gone.start);

    struct Case {
        std::string name;
        Form form;
        bool stale;
    };
    // A dead owner is not enough: a leading zero or plus sign, a missing tail, pid 0, a pid above
    // what Linux hands out, or a default Form each leave the name alone.
    const Case cases[] = {
        {name("tst-", gone.pid, gone.start, "abc123"), kSixTail, true},
        {name("tst-", gone.pid, gone.start, "4f1c-9a2e-uuid"), kAnyTail, true},
        // The id now belongs to another process than the one that named the folder.
        {name("tst-", live.pid(), *live_start + 1, "abc123"), kSixTail, true},
        {name("tst-", live.pid(), *live_start, "abc123"), kSixTail, false},
        // A start that could not be read when the folder was made tells nothing about a live id.
        {name("tst-", live.pid(), 0, "abc123"), kSixTail, false},
        {name("tst-", ::getpid(), 1, "abc123"), kSixTail, false},
        {"tst-" + dead + "-abc12", kSixTail, false},
        {"tst-" + dead + "-abc12_", kSixTail, false},
        {"tst-" + dead + "-", kAnyTail, false},
        {"tst-" + dead, kAnyTail, false},
        {"tst-0" + dead + "-abc123", kSixTail, false},
        {"tst-+" + dead + "-abc123", kSixTail, false},
        {"tst-abc123", kSixTail, false},  // mkdtemp's form without an owner
        {"other-" + dead + "-abc123", kSixTail, false},
        {name("tst-", 0, gone.start, "abc123"), kSixTail, false},
        {name("tst-", 0x40000000, gone.start, "abc123"), kSixTail, false},
        {name("tst-", gone.pid, gone.start, "abc123"), Form{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_stale(c.name, c.form), c.stale) << c.name;
}

TEST(OwnedFolder, SweepRemovesOnlyRealFoldersOfGoneOwners) {
    const zt_test::GoneProcess gone = zt_test::gone_process();
    zt_test::TempDir tmp;
    const std::filesystem::path root = tmp.path();
    const std::string dead = name("tst-", gone.pid, gone.start, "abc123");
    // The nested folders and the file make the removal recursive; removing just the top folder
    // would fail because it is not empty.
    std::filesystem::create_directories(root / dead / "Default" / "Cache");
    std::ofstream(root / dead / "Default" / "Cache" / "data") << "cached";
    const std::string live = name_prefix("tst-") + "Zz9Zz9";
    const std::string wrong = name("tst-", gone.pid, gone.start, "abc1234");
    // This name is that of a stale folder, but the entry is a symlink. Both the link and the file
    // behind it must survive.
    const std::string linked = name("tst-", gone.pid, gone.start, "link00");
    const std::string file = name("tst-", gone.pid, gone.start, "file00");
    const std::string foreign = name("tst-", gone.pid, gone.start, "other0");
    for (const std::string& folder : {live, wrong, foreign, std::string("target")}) std::filesystem::create_directory(root / folder);
    std::ofstream(root / "target" / "kept") << "kept";
    std::filesystem::create_directory_symlink(root / "target", root / linked);
    std::ofstream(root / file) << "a file";
    // Only root can give a folder away. Without root the folder still belongs to this user and is
    // swept like any stale one, so the expectation below follows this flag.
    const bool chowned = ::geteuid() == 0 && ::chown((root / foreign).c_str(), 65534, 65534) == 0;

    sweep(root, kSixTail);
    EXPECT_FALSE(std::filesystem::exists(root / dead));
    // symlink_status looks at the link itself, where a plain exists would follow it to the target.
    for (const std::string& kept : {live, wrong, linked, file, std::string("target/kept")})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(root / kept))) << kept;
    EXPECT_EQ(std::filesystem::exists(root / foreign), chowned);
    // A root that does not exist is no error.
    sweep(root / "missing", kSixTail);

    // This process's own folder goes only when asked for by remove_own; a dead owner's stays then.
    std::filesystem::create_directory(root / dead);
    // The live folder carries this process's own pid and start, so sweep had to leave it until
    // now.
    remove_own(root, kSixTail);
    EXPECT_FALSE(std::filesystem::exists(root / live));
    for (const std::string& kept : {dead, wrong, std::string("target/kept")})
        EXPECT_TRUE(std::filesystem::exists(root / kept)) << kept;
}

}  // namespace
}  // namespace zanth_tessel::owned_folder
