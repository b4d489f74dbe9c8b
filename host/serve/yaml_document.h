// A YAML text read by libyaml into its tree of nodes, owned by one object;
// nodes are looked at through small views that live no longer than it.
// libyaml is loaded at run time: load_libyaml (serve/posix/libyaml_library.h)
// must have succeeded before a document is made.
#pragma once

#include <yaml.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvix::host::serve {

// One node of a yaml_document, or none (a field that is not there).
class yaml_node {
public:
    yaml_node() = default;
    yaml_node(yaml_document_t* document, yaml_node_t* node) : document_(document), node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    // None, or a plain scalar YAML reads as null: empty, ~, null, Null, NULL.
    bool is_null() const;
    bool is_scalar() const; // and not null
    bool is_map() const;
    bool is_sequence() const;

    std::string scalar() const;                                   // a scalar's text; empty for anything else
    int line() const;                                             // where the node starts, from 1; 0 for none
    std::vector<std::pair<yaml_node, yaml_node>> entries() const; // a mapping's, in the file's order
    std::vector<yaml_node> items() const;                         // a sequence's

private:
    yaml_node at(int index) const;

    yaml_document_t* document_ = nullptr;
    yaml_node_t* node_ = nullptr;
};

// The first document of a text, as YAML 1.1 reads it.
class yaml_document {
public:
    explicit yaml_document(const std::string& text);
    ~yaml_document();
    yaml_document(const yaml_document&) = delete;
    yaml_document& operator=(const yaml_document&) = delete;

    // False when the text is not YAML; problem() and problem_line() say why.
    bool loaded() const { return loaded_; }
    // None for a text of no document (empty, comments only).
    yaml_node root();
    const std::string& problem() const { return problem_; }
    int problem_line() const { return problem_line_; } // from 1; 0 when libyaml names no place

private:
    yaml_document_t document_{};
    bool loaded_ = false;
    std::string problem_;
    int problem_line_ = 0;
};

} // namespace kelvix::host::serve
