#include "platform/error.h"

namespace platform {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), {}})) {}

Error Error::Wrapping(std::string text, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), {std::move(cause.node_)}}));
}

Error Error::Join(std::vector<Error> errs) {
  Node n;
  for (std::size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) n.text += '\n';
    n.text += errs[i].Text();
    n.causes.push_back(std::move(errs[i].node_));
  }
  return Error(std::make_shared<const Node>(std::move(n)));
}

bool Is(const Error& err, const Error& target) {
  std::vector<const Error::Node*> todo{err.node_.get()};
  while (!todo.empty()) {
    const Error::Node* n = todo.back();
    todo.pop_back();
    if (n == target.node_.get()) return true;
    for (const auto& c : n->causes) todo.push_back(c.get());
  }
  return false;
}

const void* Error::find(const std::type_info& type) const {
  std::vector<const Node*> todo{node_.get()};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (n->value_type != nullptr && *n->value_type == type) return n->value.get();
    for (auto it = n->causes.rbegin(); it != n->causes.rend(); ++it) todo.push_back(it->get());
  }
  return nullptr;
}

Error Wrap(const Error& cause, std::string_view prefix) {
  // Built by appending: g++ 12 warns falsely about operator+ on strings here.
  std::string text;
  text.reserve(prefix.size() + 2 + cause.Text().size());
  text.append(prefix);
  text.append(": ");
  text.append(cause.Text());
  return Error::Wrapping(std::move(text), cause);
}

}  // namespace platform
