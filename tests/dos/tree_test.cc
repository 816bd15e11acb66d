// The DOS runtime's red-black tree (src/dosrt/tree-dos.cc) under std::set, built for
// this host: linked into this program, it takes the place of the C++ library's own. Each
// sequence of insertions and erasures is checked against a plain table of members: the
// order both ways, and the tree's rules after every step.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

using Node = std::_Rb_tree_node_base;

// The black nodes on every path down from the node, or -1 when a rule is broken: a red
// node with a red child, paths with unequal black counts, a child that names another
// parent.
int blackHeight(const Node* node, const Node* parent) {
  if (node == nullptr)
    return 1;
  if (node->_M_parent != parent)
    return -1;
  for (const Node* child : {node->_M_left, node->_M_right}) {
    if (node->_M_color == std::_S_red && child != nullptr && child->_M_color == std::_S_red)
      return -1;
  }
  const int left = blackHeight(node->_M_left, node);
  const int right = blackHeight(node->_M_right, node);
  if (left < 0 || left != right)
    return -1;
  return left + (node->_M_color == std::_S_black ? 1 : 0);
}

// The header is end()'s node; its parent is the root, black, whose parent it is.
void expectBalanced(const std::set<int>& set) {
  const Node* header = set.end()._M_node;
  if (set.empty()) {
    EXPECT_EQ(header->_M_parent, nullptr);
    return;
  }
  const Node* root = header->_M_parent;
  EXPECT_EQ(root->_M_color, std::_S_black);
  EXPECT_GT(blackHeight(root, header), 0);
}

void expectMembers(const std::set<int>& set, const std::vector<bool>& member) {
  std::vector<int> forward;
  for (int value = 0; value < static_cast<int>(member.size()); ++value) {
    if (member[value])
      forward.push_back(value);
  }
  EXPECT_EQ(std::vector<int>(set.begin(), set.end()), forward);
  EXPECT_EQ(std::vector<int>(set.rbegin(), set.rend()),
            std::vector<int>(forward.rbegin(), forward.rend()));
}

TEST(DosTree, KeepsOrderAndBalance) {
  constexpr int kValues = 64;
  const struct {
    const char* name;
    int (*value)(int step, std::mt19937& random);
    bool (*inserts)(int step, std::mt19937& random);
  } kSequences[] = {
      // ascending, then every other one taken out from the front
      {"ascending",
       [](int step, std::mt19937&) {
         return step < kValues ? step : (step - kValues) * 2 % kValues;
       },
       [](int step, std::mt19937&) { return step < kValues; }},
      // descending, then all taken out from the back
      {"descending", [](int step, std::mt19937&) { return kValues - 1 - step % kValues; },
       [](int step, std::mt19937&) { return step < kValues; }},
      // random insertions and erasures of a few values, so that the set fills and empties
      {"random", [](int, std::mt19937& random) { return static_cast<int>(random() % 24); },
       [](int, std::mt19937& random) { return random() % 2 == 0; }},
  };
  for (const auto& sequence : kSequences) {
    SCOPED_TRACE(sequence.name);
    std::mt19937 random(7);
    std::set<int> set;
    std::vector<bool> member(kValues);
    for (int step = 0; step < 2000 && !testing::Test::HasFailure(); ++step) {
      const int value = sequence.value(step, random);
      if (sequence.inserts(step, random)) {
        set.insert(value);
        member[value] = true;
      } else {
        set.erase(value);
        member[value] = false;
      }
      expectBalanced(set);
      expectMembers(set, member);
    }
  }
}

}  // namespace
