#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zanth_tessel {
namespace {

bool unique_fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct UniqueFdPipe {
    int read_end = -1;
    int write_end = -1;
    UniqueFdPipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
};

TEST(UniqueFdTest, ClosesWhatItHoldsOnceItsOwnershipEnds) {
    UniqueFdPipe pipe;
    UniqueFd reader(pipe.read_end);
    {
        UniqueFd writer(pipe.write_end);
        EXPECT_TRUE(writer);
        EXPECT_EQ(writer.get(), pipe.write_end);
    }
    // The write end is gone, so the reader sees end of file.
    char byte;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0);

    // Moving hands the descriptor over; assigning closes the target's old one.
    UniqueFd moved(std::move(reader));
    EXPECT_FALSE(reader);
    EXPECT_EQ(reader.get(), -1);
    UniqueFdPipe other;
    UniqueFd target(other.read_end);
    ::close(other.write_end);
    target = std::move(moved);
    EXPECT_FALSE(unique_fd_open(other.read_end));
    EXPECT_EQ(target.get(), pipe.read_end);
    EXPECT_TRUE(unique_fd_open(pipe.read_end));
    target = UniqueFd();
    EXPECT_FALSE(unique_fd_open(pipe.read_end));
}

TEST(UniqueFdTest, ReleaseAndResetChangeWhatItHolds) {
    UniqueFdPipe pipe;
    int released = -1;
    {
        UniqueFd fd(pipe.read_end);
        released = fd.release();
        EXPECT_FALSE(fd);
    }
    EXPECT_EQ(released, pipe.read_end);
    EXPECT_TRUE(unique_fd_open(released));

    UniqueFd fd(released);
    fd.reset(released);  // the same descriptor again stays open
    EXPECT_TRUE(unique_fd_open(released));
    fd.reset(pipe.write_end);
    EXPECT_FALSE(unique_fd_open(released));
    EXPECT_EQ(fd.get(), pipe.write_end);
    // A failed open's -1 (or any negative value) holds nothing.
    fd.reset(-5);
    EXPECT_FALSE(fd);
    EXPECT_FALSE(unique_fd_open(pipe.write_end));
    EXPECT_FALSE(UniqueFd(-1));
}

TEST(UniqueFdTest, CloseReportsAndResetKeepsErrno) {
    UniqueFdPipe pipe;
    UniqueFd reader(pipe.read_end);
    UniqueFd writer(pipe.write_end);
    EXPECT_EQ(writer.close(), 0);
    EXPECT_FALSE(writer);
    EXPECT_FALSE(unique_fd_open(pipe.write_end));
    EXPECT_EQ(writer.close(), 0);  // nothing held: nothing to report

    // An earlier failure's code survives the owner closing on the way out.
    errno = ENOSPC;
    reader.reset();
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(unique_fd_open(pipe.read_end));
}

}  // namespace
}  // namespace zanth_tessel
