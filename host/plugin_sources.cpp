/*
 * Answers questions about the plugin's sources from one constant table. The name lookup scans it
 * and backs both yes/no queries, which answer false for an unknown name. The round list and the
 * joined names walk the same table, so a new row reaches them too.
 */
#include "plugin_sources.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"

#include <algorithm>

namespace kelvix::host {

const std::vector<source_entry>& source_table()
{
    // Built on the first call and never changed, so entry pointers handed out stay valid.
    static const std::vector<source_entry> table = {
        {"speedfan", false, description_kind::shared_record, nullptr, 3},
        {"coretemp", true, description_kind::provider_library, contracts::core_temp::posix_library, 1},
        {"nvgpu", false, description_kind::provider_library, contracts::gpu::posix_library, 2},
        // Core Temp under the name the plugin gives its default source.
        {"generic", true, description_kind::provider_library, contracts::core_temp::posix_library, 0},
    };
    return table;
}

const source_entry* find_source(const std::string& name)
{
    for (const source_entry& entry : source_table())
        if (name == entry.name)
            return &entry;
    return nullptr;
}

bool source_reports_load(const std::string& source)
{
    const source_entry* entry = find_source(source);
    return entry && entry->reports_load;
}

bool source_has_record_tables(const std::string& source)
{
    const source_entry* entry = find_source(source);
    return entry && entry->description == description_kind::shared_record;
}

std::vector<std::string> default_round_sources()
{
    std::vector<const source_entry*> read;
    // Rank 0 leaves out generic, which shares coretemp's library; sorting then gives coretemp,
    // nvgpu, speedfan.
    for (const source_entry& entry : source_table())
        if (entry.round_rank > 0)
            read.push_back(&entry);
    std::sort(read.begin(), read.end(),
              [](const source_entry* a, const source_entry* b) { return a->round_rank < b->round_rank; });
    std::vector<std::string> names;
    for (const source_entry* entry : read)
        names.push_back(entry->name);
    return names;
}

std::string source_names_text()
{
    const std::vector<source_entry>& table = source_table();
    std::string text;
    // Testing i == 0 first keeps a one-row table free of " or "; four rows give "speedfan,
    // coretemp, nvgpu or generic".
    for (std::size_t i = 0; i < table.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == table.size() ? " or " : ", ") + table[i].name;
    return text;
}

} // namespace kelvix::host
