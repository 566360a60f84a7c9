#pragma once

// The plain-socket parts of the impaired link: an owned descriptor, a pipe that wakes a thread out of
// poll(), and the options every relayed socket gets.

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenholt::test::impairedlinkparts {

[[noreturn]] inline void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

inline void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Small writes go out at once: the relay adds only the delays it is asked for.
inline void prepareSocket(int fd)
{
    setNonBlocking(fd);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

// Wakes one thread out of poll(). A full pipe already wakes it, so a failed write is harmless.
class Wake {
public:
    Wake()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            fail("pipe");
        m_read = Fd(fds[0]);
        m_write = Fd(fds[1]);
        setNonBlocking(fds[0]);
        setNonBlocking(fds[1]);
    }
    int fd() const { return m_read.get(); }
    void notify()
    {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(m_write.get(), &byte, 1);
    }
    void drain()
    {
        char bytes[64];
        while (::read(m_read.get(), bytes, sizeof bytes) > 0) {
        }
    }

private:
    Fd m_read;
    Fd m_write;
};

} // namespace quenholt::test::impairedlinkparts
