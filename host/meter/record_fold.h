// Folding one packet's record into its flow's record by the fold rule of
// each host field (host/services/host_fields.h). On the per-packet path: the
// rules are known when this is compiled, so every field becomes its own few
// instructions, with no loop and no test of the rule left at run time.
#pragma once

#include <cstddef>

#include "host/services/flow_record.h"

namespace host {

template <size_t I = 0>
inline void fold_host_fields(void *flow, const void *packet) {
    if constexpr (I < kHostFieldCount) {
        constexpr HostField f = kHostFields[I];
        if constexpr (f.fold != Fold::Keep) {
            static_assert(f.place == Place::Record, "only a field of its own place in the record folds");
            using T = UnsignedOf<f.size>;
            const T have = record_field<T>(flow, f.offset);
            const T add = record_field<T>(packet, f.offset);
            T out;
            if constexpr (f.fold == Fold::Count) out = T(have + 1);
            else if constexpr (f.fold == Fold::Sum) out = T(have + add);
            else if constexpr (f.fold == Fold::Min) out = add < have ? add : have;
            else if constexpr (f.fold == Fold::Max) out = add > have ? add : have;
            else out = T(have | add);
            set_record_field<T>(flow, f.offset, out);
        }
        fold_host_fields<I + 1>(flow, packet);
    }
}

}  // namespace host
