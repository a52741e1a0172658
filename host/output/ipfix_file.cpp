/*
 * Writes the exporter's IPFIX messages back to back into one file. add() and flush() pass through
 * the Exporter, which calls write_message() with finished messages; checked() then turns a failure
 * into the text that error() gives. A run should end with finish(), since the destructor's own
 * code closes the descriptor and reports nothing.
 */
#include "host/output/ipfix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::ipfix {

namespace {

// The largest message IPFIX allows (its length field is 16 bits).
constexpr size_t kLargestMessage = 65535;

}  // namespace

std::unique_ptr<IpfixFile> IpfixFile::open(const std::string &path, const FieldRegistry *registry,
                                           uint64_t mac_offset, Options options,
                                           std::string &error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "ipfix-file: cannot create '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    // These three settings replace whatever the caller passed: messages up to the format's limit,
    // and zeros for no repeated templates.
    options.max_message_size = kLargestMessage;
    options.template_refresh_messages = 0;
    options.template_refresh_seconds = 0;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<IpfixFile>(
        new IpfixFile(path, fd, registry, mac_offset, std::move(options)));
}

IpfixFile::IpfixFile(std::string path, int fd, const FieldRegistry *registry, uint64_t mac_offset,
                     Options options)
    : path_(std::move(path)),
      fd_(fd),
      exporter_(registry, mac_offset, std::move(options),
                [this](const uint8_t *data, size_t size, std::string &why) {
                    // The lambda keeps `this`, so the object must stay at its address: open()
                    // hands it out by pointer and copying is deleted. exporter_ is declared last,
                    // so the members write_message() uses exist before it.
                    return write_message(data, size, why);
                }) {}

IpfixFile::~IpfixFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops because write() may take only part of the data or be interrupted by a signal. whole_bytes_
// grows only once the full message is out. Example: with 1000 whole bytes, a 600-byte message that
// fails after 200 is cut from 1200 back to 1000. The lseek is needed since ftruncate leaves the
// offset at 1200, where a later write would leave a gap of zeros.
bool IpfixFile::write_message(const uint8_t *data, size_t size, std::string &why) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing written";
            write_error_ = why;
            // Keep the file readable: no half message at its end.
            if (done > 0 && ftruncate(fd_, off_t(whole_bytes_)) == 0)
                lseek(fd_, off_t(whole_bytes_), SEEK_SET);
            return false;
        }
        done += size_t(n);
    }
    whole_bytes_ += size;
    return true;
}

// Keeps the first error: once error_ is set, later failures do not overwrite it. An empty
// write_error_ means the exporter failed without a failed write.
bool IpfixFile::checked(bool ok) {
    if (ok || !error_.empty()) return ok;
    if (write_error_.empty()) {
        error_ = exporter_.error();  // a record no message can hold
    } else {
        error_ = "ipfix-file: writing '" + path_ + "' failed: " + write_error_ + " (it holds " +
                 std::to_string(exporter_.records_sent()) + " flows in " +
                 std::to_string(exporter_.messages_sent()) + " whole messages)";
    }
    return false;
}

bool IpfixFile::add(const void *record, uint64_t key) { return checked(exporter_.add(record, key)); }

bool IpfixFile::flush() { return checked(exporter_.flush()); }

bool IpfixFile::finish() {
    if (!checked(exporter_.flush())) return false;
    // Not every file can be synced (a pipe, a terminal): only a real
    // failure to reach the disk counts.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
        error_ = "ipfix-file: writing '" + path_ + "' to the disk failed: " + std::strerror(errno);
        return false;
    }
    // fd_ is cleared before close() so the destructor cannot close the same number again, even
    // when close() reports an error. After a failed flush or fsync above, fd_ is still set and the
    // destructor closes it.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error_ = "ipfix-file: closing '" + path_ + "' failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace host::ipfix
