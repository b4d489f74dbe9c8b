/*
 * Runs libyaml's parser over a text once, in the constructor, and keeps the resulting tree in
 * document_ until the destructor frees it. root() hands out a view that points into that tree, and
 * entries() and items() make further views by turning libyaml's node indexes into pointers through
 * at(). loaded_ decides whether there is a tree to view or to free.
 */
#include "serve/yaml_document.h"

#include "serve/posix/libyaml_library.h"

namespace kelvix::host::serve {

bool yaml_node::is_null() const
{
    if (!node_)
        return true;
    // The style matters because quoting makes a string: a bare null is null, while "null" in
    // quotes is text.
    if (node_->type != YAML_SCALAR_NODE || node_->data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
        return false;
    const std::string text = scalar();
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

bool yaml_node::is_scalar() const
{
    return node_ && node_->type == YAML_SCALAR_NODE && !is_null();
}

bool yaml_node::is_map() const
{
    return node_ && node_->type == YAML_MAPPING_NODE;
}

bool yaml_node::is_sequence() const
{
    return node_ && node_->type == YAML_SEQUENCE_NODE;
}

std::string yaml_node::scalar() const
{
    if (!node_ || node_->type != YAML_SCALAR_NODE)
        return {};
    // Built from pointer and length, so a NUL inside the scalar does not cut the text short.
    return {reinterpret_cast<const char*>(node_->data.scalar.value), node_->data.scalar.length};
}

int yaml_node::line() const
{
    // libyaml counts lines from 0; adding 1 leaves 0 free to mean no node.
    return node_ ? static_cast<int>(node_->start_mark.line) + 1 : 0;
}

yaml_node yaml_node::at(int index) const
{
    // Pairs and items hold indexes, not pointers. libyaml gives null for an index out of range,
    // which becomes a view of no node.
    return {document_, loaded_libyaml().yaml_document_get_node(document_, index)};
}

std::vector<std::pair<yaml_node, yaml_node>> yaml_node::entries() const
{
    std::vector<std::pair<yaml_node, yaml_node>> result;
    if (is_map())
        for (const yaml_node_pair_t* pair = node_->data.mapping.pairs.start; pair != node_->data.mapping.pairs.top;
             ++pair)
            result.emplace_back(at(pair->key), at(pair->value));
    return result;
}

std::vector<yaml_node> yaml_node::items() const
{
    std::vector<yaml_node> result;
    if (is_sequence())
        for (const yaml_node_item_t* item = node_->data.sequence.items.start; item != node_->data.sequence.items.top;
             ++item)
            result.push_back(at(*item));
    return result;
}

yaml_document::yaml_document(const std::string& text)
{
    const libyaml_functions& yaml = loaded_libyaml();
    yaml_parser_t parser;
    if (!yaml.yaml_parser_initialize(&parser)) {
        problem_ = "out of memory";
        return;
    }
    // libyaml keeps this pointer without copying the bytes, so text has to outlive the parser; it
    // does, as the parser is deleted before the constructor returns.
    yaml.yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // On failure libyaml has freed what it had made of the document.
    loaded_ = yaml.yaml_parser_load(&parser, &document_) != 0;
    if (!loaded_) {
        problem_ = parser.problem ? parser.problem : "unreadable";
        if (parser.context)
            problem_ += std::string(" (") + parser.context + ")";
        // The reader's faults (bad UTF-8) have an offset, no place.
        if (parser.error != YAML_READER_ERROR && parser.error != YAML_MEMORY_ERROR)
            problem_line_ = static_cast<int>(parser.problem_mark.line) + 1;
    }
    yaml.yaml_parser_delete(&parser);
}

yaml_document::~yaml_document()
{
    if (loaded_)
        loaded_libyaml().yaml_document_delete(&document_);
}

yaml_node yaml_document::root()
{
    return loaded_ ? yaml_node(&document_, loaded_libyaml().yaml_document_get_root_node(&document_)) : yaml_node();
}

} // namespace kelvix::host::serve
