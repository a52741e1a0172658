/*
 * Extracts the IPv4 address or port that Teredo, 6to4 and ISATAP embed in an IPv6 address.
 * DerivedFields finds the inner source, inner destination and tunnel type in the registry once,
 * then reads them raw from a record for each request. derived_text checks the tunnel type bit,
 * picks the first address of the right form and formats the part asked for. A missing input or a
 * form that does not match gives nullopt.
 */
#include "host/output/derived_fields.h"

#include "host/output/presentation.h"
#include "host/output/tunnel_fields.h"

namespace host {

namespace {

namespace tf = tunnel_fields;

// The casts come before the shifts: a byte promoted to int and shifted by 24 could overflow into
// the sign bit.
uint32_t be32_at(const uint8_t *a) {
    return uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | uint32_t(a[3]);
}

bool is_teredo(const uint8_t *a) { return a[0] == 0x20 && a[1] == 0x01 && a[2] == 0 && a[3] == 0; }

// The first of source, destination that `has_form` accepts.
template <typename Form>
const uint8_t *first_with(const InnerAddresses &inner, Form has_form) {
    if (has_form(inner.src)) return inner.src;
    if (has_form(inner.dst)) return inner.dst;
    return nullptr;
}

}  // namespace

std::optional<uint32_t> teredo_server_of(const uint8_t a[16]) {
    if (!is_teredo(a)) return std::nullopt;
    return be32_at(a + 4);
}

// Teredo stores the client's port and address with every bit inverted. Port bytes 63 BF read as
// 0x63BF and become 0x9C40, which is 40000.
std::optional<TeredoClient> teredo_client_of(const uint8_t a[16]) {
    if (!is_teredo(a)) return std::nullopt;
    // The complement is taken in 32 and 16 bits: an int-promoted ~ of the
    // port would set the upper bits.
    uint16_t port = uint16_t((uint16_t(a[10]) << 8 | a[11]) ^ 0xFFFFu);
    return TeredoClient{be32_at(a + 12) ^ 0xFFFFFFFFu, port};
}

// The IPv4 address follows the 16-bit prefix directly, in bytes 2 to 5, so it is not aligned to
// four bytes; be32_at reads byte by byte.
std::optional<uint32_t> sixtofour_ipv4_of(const uint8_t a[16]) {
    if (a[0] != 0x20 || a[1] != 0x02) return std::nullopt;
    return be32_at(a + 2);
}

std::optional<uint32_t> isatap_ipv4_of(const uint8_t a[16]) {
    // Byte 8 may carry only the u (0x02) and g (0x01) bits.
    if ((a[8] & 0xFC) != 0 || a[9] != 0 || a[10] != 0x5E || a[11] != 0xFE) return std::nullopt;
    return be32_at(a + 12);
}

// derived_field casts a position in this list to Derived, so the order here must follow the
// enumerators' values.
const std::vector<std::string> &derived_field_names() {
    static const std::vector<std::string> names{"teredo_server", "teredo_client", "teredo_client_port",
                                                "6to4_ipv4", "isatap_ipv4"};
    return names;
}

std::optional<Derived> derived_field(std::string_view name) {
    const auto &names = derived_field_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return Derived(i);
    return std::nullopt;
}

std::optional<std::string> derived_text(Derived field, const InnerAddresses &inner) {
    switch (field) {
    case Derived::TeredoServer:
    case Derived::TeredoClient:
    case Derived::TeredoClientPort: {
        if ((inner.tunnel_type & tf::kTeredo) == 0) return std::nullopt;
        // The Teredo fields all take the same address, the source when both match, so server,
        // client and port describe one endpoint. The form test here is what makes the dereferences
        // below valid.
        const uint8_t *a = first_with(inner, is_teredo);
        if (a == nullptr) return std::nullopt;
        if (field == Derived::TeredoServer) return ipv4_text(*teredo_server_of(a));
        TeredoClient client = *teredo_client_of(a);
        return field == Derived::TeredoClient ? ipv4_text(client.address) : std::to_string(client.port);
    }
    case Derived::SixToFourIpv4: {
        if ((inner.tunnel_type & tf::k6to4) == 0) return std::nullopt;
        const uint8_t *a = first_with(inner, [](const uint8_t *x) { return sixtofour_ipv4_of(x).has_value(); });
        if (a == nullptr) return std::nullopt;
        return ipv4_text(*sixtofour_ipv4_of(a));
    }
    case Derived::IsatapIpv4: {
        if ((inner.tunnel_type & tf::kIsatap) == 0) return std::nullopt;
        const uint8_t *a = first_with(inner, [](const uint8_t *x) { return isatap_ipv4_of(x).has_value(); });
        if (a == nullptr) return std::nullopt;
        return ipv4_text(*isatap_ipv4_of(a));
    }
    }
    return std::nullopt;
}

DerivedFields::DerivedFields(const FieldRegistry &registry) : registry_(registry) {
    bool src = false, dst = false, type = false;
    for (size_t i = 0; i < registry.fields.size(); ++i) {
        const auto &name = registry.fields[i].name;
        if (name == tf::kSrcIpv6) src = true, src_ = i;
        else if (name == tf::kDstIpv6) dst = true, dst_ = i;
        else if (name == tf::kType) type = true, type_ = i;
    }
    // The indexes are used only when all three names were found; inner_of gives nullopt otherwise.
    available_ = src && dst && type;
}

std::optional<InnerAddresses> DerivedFields::inner_of(const void *record) const {
    if (!available_) return std::nullopt;
    // Raw fills of exactly the expected width, each present by its own
    // validity test.
    auto read = [&](size_t index, void *out, int width) {
        const RegisteredField &f = registry_.fields[index];
        if (f.value_fill == nullptr) return false;
        if (f.validity != nullptr && f.validity(f.context, record) == 0) return false;
        // A fill that reports another width counts as absent, so a partly written address is never
        // used.
        return f.value_fill(f.context, record, out, width) == width;
    };
    InnerAddresses inner{};
    if (!read(src_, inner.src, 16) || !read(dst_, inner.dst, 16) || !read(type_, &inner.tunnel_type, 1))
        return std::nullopt;
    return inner;
}

std::optional<std::string> DerivedFields::text(Derived field, const void *record) const {
    auto inner = inner_of(record);
    if (!inner) return std::nullopt;
    return derived_text(field, *inner);
}

}  // namespace host
