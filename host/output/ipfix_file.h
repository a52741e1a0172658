// The flows as an IPFIX file (RFC 5655): the messages the collector would
// get, one after another in a file, for a run that must lose nothing (UDP
// export cannot promise that: host/ipfix_collector.h). tshark and
// libfixbuf's ipfixDump read such files; so does any IPFIX collector that
// reads files.
//
// Templates are written once, before their first data record (a file has
// no collector to restart). Messages may be as large as IPFIX allows. Each
// is written whole or the failure reported: a write that fails (a full
// disk) cuts the file back to its last whole message where it can (a
// regular file), so what is there stays readable, and the sink takes
// nothing more. finish() also writes the data to the disk (fsync) and
// closes the file, and reports what those say.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/services/field_registry.h"
#include "host/meter/flow_sink.h"
#include "host/output/ipfix_exporter.h"

namespace host::ipfix {

class IpfixFile : public FlowSink {
public:
    // Creates (or empties) the file at `path`; null with a message in
    // `error` when it cannot.
    static std::unique_ptr<IpfixFile> open(const std::string &path, const FieldRegistry *registry,
                                           uint64_t mac_offset, Options options,
                                           std::string &error);
    ~IpfixFile() override;
    IpfixFile(const IpfixFile &) = delete;
    IpfixFile &operator=(const IpfixFile &) = delete;

    bool add(const void *record, uint64_t key) override;
    bool flush() override;
    bool finish() override;
    std::string error() const override { return error_; }

    uint64_t records_written() const { return exporter_.records_sent(); }
    uint64_t messages_written() const { return exporter_.messages_sent(); }
    const std::string &path() const { return path_; }

private:
    IpfixFile(std::string path, int fd, const FieldRegistry *registry, uint64_t mac_offset,
              Options options);
    bool write_message(const uint8_t *data, size_t size, std::string &why);
    bool checked(bool ok);

    std::string path_;
    int fd_;
    uint64_t whole_bytes_ = 0;  // the file up to the end of the last whole message
    std::string write_error_;  // why the last write failed
    std::string error_;
    Exporter exporter_;
};

}  // namespace host::ipfix
