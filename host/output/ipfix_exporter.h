// IPFIX messages (RFC 7011) from the host's flow records, handed whole to a
// sender (one UDP datagram each: host/ipfix_collector.h; or appended to an
// IPFIX file: host/ipfix_file.h).
//
// Every flow becomes one data record. The host's own fields go out as
// standard information elements; every field a plug-in registered goes out
// as an enterprise-specific element (its number fixed by the field's name,
// host/output/ipfix_elements.h; length as registered; value from the raw
// fill, integers big-endian). Fields whose validity callback says absent
// are left out of the record, so each set of present fields (and address
// family) has its own template. Templates are sent before their first data
// record and again periodically, as RFC 7011 section 8.4 asks of UDP
// exporters; so are the RFC 5610 type records of the plug-in elements,
// before the first data record that carries one.
// The exporter is a flow sink: add() per exported flow, flush() sends the
// pending message, error() tells why a call returned false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/services/field_registry.h"
#include "host/services/host_fields.h"
#include "host/meter/flow_sink.h"
#include "host/output/ipfix_elements.h"
#include "host/output/output_options.h"

namespace host::ipfix {

inline constexpr uint16_t kDefaultPort = 4739;

// One information element as it appears in a template.
struct Element {
    uint16_t id;          // without the enterprise bit
    uint16_t length;      // bytes
    uint32_t enterprise;  // 0: an IANA element
    std::string name;
};

// A host field's element: its row of the host field table and the element.
struct HostElement {
    const HostField *field;
    const HostIpfixElement *element;
};

struct Options {
    uint32_t enterprise_number = kDefaultEnterprise;
    // Collectors tell exporters apart by address and domain: processes that
    // send from one address need one each.
    uint32_t observation_domain = 1;
    // What the host knows of the plug-ins' fields (element numbers and
    // types by name); null: nothing, so every plug-in field is numbered in
    // registration order and sent as an octetArray. Must outlive the exporter.
    const Presentations *known_fields = nullptr;
    // Upper bound of one IPFIX message (header included); 1400 leaves room
    // for IPv6 + UDP headers under a 1500-byte path MTU.
    size_t max_message_size = 1400;
    // Templates are re-sent before their next use once this many messages
    // have gone out, or this many seconds of export time have passed, since
    // the last refresh. 0 disables that trigger.
    uint32_t template_refresh_messages = 32;
    uint32_t template_refresh_seconds = 60;
    // Also send flowStartMilliseconds/flowEndMilliseconds (152/153) after
    // the nanosecond elements, for collectors that read only those.
    bool millisecond_times = true;
    // Export time source, seconds since the Unix epoch; wall clock when empty.
    std::function<uint32_t()> clock;
};

// The elements the host's own fields map to (their table,
// host/services/host_fields.h), for one address family (4 or 6; anything
// else: no address elements), with or without MAC addresses and
// millisecond times; in record order.
std::vector<Element> standard_elements(int ip_version, bool with_macs,
                                       bool millisecond_times = true);

// Writes the element table (enterprise, number, name, length) that a
// collector needs to name the enterprise fields, one element per line; an
// element no module of the host knows says so after its name.
void print_element_table(std::ostream &out, const FieldRegistry *registry, bool with_macs,
                         const Options &options = {});
// The table, or the plug-in elements as pmacct's aggregate_primitives or
// an XML element file (host/output/ipfix_elements.h).
void print_elements(std::ostream &out, ElementsFormat format, const FieldRegistry *registry, bool with_macs,
                    const Options &options = {});

// Nanoseconds since the Unix epoch in the NTP form of dateTimeNanoseconds
// (RFC 7011 section 6.1.10): seconds since 1900 in the high word, binary
// fraction in the low word.
uint64_t ntp_from_unix_ns(uint64_t ns);

// A message is handed to the sender whole; false when it could not be sent.
using MessageSender = std::function<bool(const uint8_t *data, size_t size, std::string &error)>;

class Exporter : public FlowSink {
public:
    // `registry` may be null (no plug-in fields); it must outlive the
    // exporter, and its fields must not change after the first add().
    // `mac_offset` is the offset of the MAC area in the record, 0 for none.
    Exporter(const FieldRegistry *registry, uint64_t mac_offset, Options options,
             MessageSender send);
    ~Exporter() override;
    Exporter(const Exporter &) = delete;
    Exporter &operator=(const Exporter &) = delete;

    // Adds one flow record (a host FlowRecord; the key is not sent). Sends
    // the pending message first when the record does not fit in it. False
    // on a send failure (the record still goes into the next message) or a
    // record that cannot fit in any message.
    bool add(const void *record, uint64_t key) override;
    // Sends the pending message, if any.
    bool flush() override;
    bool finish() override { return flush(); }
    std::string error() const override { return error_; }

    // Flows in the messages sent (the type records are not counted).
    uint64_t records_sent() const { return records_sent_; }
    uint64_t messages_sent() const { return messages_sent_; }
    uint64_t messages_failed() const { return messages_failed_; }
    // Every template goes out again before its next use (a collector that
    // restarted has lost them).
    void announce_templates_again();

private:
    // How one element of a record is written: the host's own, read from the
    // record at a fixed place; worked out once per template.
    enum class Write : uint8_t { Be1, Be2, Be4, Be8, BeWide, Ntp, Millis, Ip6, Bytes };
    struct HostWrite {
        Write write;
        uint8_t size;     // of the host number at `from`
        uint16_t length;  // on the wire
        uint32_t from;    // offset in the record (the MAC area's included)
    };
    // A plug-in field: filled by its callback straight into the message.
    struct PluginWrite {
        field_value_fill_fn fill;
        void *context;
        int32_t length;
        bool to_big_endian;
    };
    struct Template {
        uint16_t id;
        uint8_t family;                 // 4, 6 or 0, with `present`: the key
        std::vector<uint64_t> present;  // one bit per registry index
        std::vector<Element> elements;
        std::vector<int> fields;  // registry indices, in element order after the standard ones
        std::vector<HostWrite> host_writes;
        std::vector<PluginWrite> plugin_writes;
        size_t plugin_bytes = 0;        // of the plug-in elements, together
        std::vector<uint8_t> set;       // its template set, whole
        size_t record_size;
        size_t set_size;  // of its template set
        bool announced = false;  // sent since the last refresh
    };
    // A plug-in field that can be exported: its index and validity callback.
    struct Presence {
        size_t index;
        field_validity_fn validity;
        void *context;
    };

    bool send_pending();
    const std::vector<PluginElement> &elements();
    Template *template_for(const void *record, int ip_version);
    Template *make_template(int family);
    bool refresh_due(uint32_t now) const;
    void begin_message(bool may_refresh = true);
    bool announce_types();
    void close_set();
    void put16_at(size_t at, uint16_t v);
    void append_scratch();
    void append_template_set(Template &t);
    void append_record(const Template &t, const void *record);
    uint32_t now() const;

    const FieldRegistry *registry_;
    uint64_t mac_offset_;
    Options options_;
    MessageSender send_;
    std::string error_;

    // Every template, in id order; `by_key_` holds them in key order for a
    // binary search, and `recent_` the last one found for each hash of a
    // key (most records are of the same few templates).
    std::vector<std::unique_ptr<Template>> templates_;
    std::vector<Template *> by_key_;
    static constexpr size_t kRecent = 64;
    Template *recent_[kRecent] = {};
    std::vector<Presence> presence_fields_;
    std::vector<uint64_t> presence_;  // this record's bits, sized once
    uint16_t next_template_id_ = 256;  // 0 once every id is taken

    // The message, written in place: sized once to the largest message,
    // `size_` bytes used, 0: no message begun (the header is reserved when
    // one begins).
    std::vector<uint8_t> message_;
    size_t size_ = 0;
    std::vector<uint8_t> scratch_;  // a type record or its template set on its way in
    size_t open_set_ = 0;           // offset of the open set header, 0: none
    uint16_t open_set_id_ = 0;
    uint32_t records_in_message_ = 0;  // flows; the type records are not counted
    uint64_t records_sent_ = 0;     // flows in the messages sent so far
    uint64_t messages_sent_ = 0;
    uint64_t messages_failed_ = 0;  // the sender returned false
    uint64_t messages_at_refresh_ = 0;
    uint32_t time_at_refresh_ = 0;
    bool refreshed_once_ = false;

    std::vector<PluginElement> elements_;  // by registry index, made at the first use
    bool elements_made_ = false;
    // The RFC 5610 type records: their options template's id (0: none yet),
    // whether it and the records went out since the last refresh.
    uint16_t types_template_id_ = 0;
    bool types_template_announced_ = false;
    bool types_announced_ = false;
};

}  // namespace host::ipfix
