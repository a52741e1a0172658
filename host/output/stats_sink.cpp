/*
 * Turns a '/'-joined key into catalog fields, counts flows by the text those fields take, and
 * prints the ranking at the end. The key is resolved before the sink is built; add then folds in
 * one record at a time, and nothing is written until finish.
 */
#include "host/output/stats_sink.h"

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::vector<std::string> names_of(const std::vector<SelectedField> &fields) {
    std::vector<std::string> names;
    for (const auto &f : fields) names.push_back(f.name);
    return names;
}

}  // namespace

bool resolve_stats_key(const std::string &key_text, const FieldCatalog &catalog, std::vector<SelectedField> &out,
                       std::string &error) {
    std::vector<std::string> parts = split_stats_key(key_text);
    if (parts.empty()) {
        error = "--stats needs a field name, or names joined by '/' (dst_ip/dst_port)";
        return false;
    }
    std::string list;
    for (const auto &p : parts) {
        // A comma would survive the joining below and split one part into two names: "a,b/c" would
        // become "a,b,c".
        if (p == "all" || p.find(',') != std::string::npos) {
            error = "--stats takes field names joined by '/', not \"" + p + "\"";
            return false;
        }
        list += (list.empty() ? "" : ",") + p;
    }
    return resolve_fields(list, catalog, out, error, "--stats");
}

// settings_ is declared before stats_ and scratch_, so both are built from the filled member, not
// the moved-from parameter.
StatsSink::StatsSink(std::FILE *out, const FieldValues &values, StatsSettings settings)
    : out_(out), values_(values), settings_(std::move(settings)), stats_(names_of(settings_.key)),
      scratch_(settings_.key.size()) {}

bool StatsSink::add(const void *record, uint64_t) {
    for (size_t i = 0; i < settings_.key.size(); ++i)
        scratch_[i] = values_.text(settings_.key[i], record, ValueForm::People);
    stats_.add(scratch_, flow_packets(record), flow_bytes(record));
    return true;
}

bool StatsSink::finish() {
    if (settings_.blank_line_first) std::fputc('\n', out_);
    print_stats(out_, stats_.report(settings_.top, settings_.order));
    // Output is buffered, so a failed write may show only at the flush; ferror also catches an
    // earlier one.
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return true;
    error_ = std::string("writing the statistics failed: ") + std::strerror(errno);
    return false;
}

}  // namespace host
