// The red-black tree under std::set: the four steps that the C++ library keeps out of its
// headers (the next and previous node, putting a node in and taking one out, each with the
// tree balanced again). A node is red or black; the root is black, a red node has no red
// child, and every path from a node down to a leaf passes as many black nodes. The header
// node holds the root (as its parent), the leftmost and the rightmost node.
#include <set>

namespace std {

namespace {

using Node = _Rb_tree_node_base;

constexpr _Rb_tree_color kRed = _S_red;
constexpr _Rb_tree_color kBlack = _S_black;

bool isBlack(const Node* node) {
  return node == nullptr || node->_M_color == kBlack;
}

// A side of a node, and the other one: each step that has a mirror image is written once,
// for the side it starts from.
using Side = Node* Node::*;
constexpr Side kLeft = &Node::_M_left;
constexpr Side kRight = &Node::_M_right;

Side otherSide(Side side) {
  return side == kLeft ? kRight : kLeft;
}

// The last node on the way down from the node always to that side.
Node* outermostUnder(Node* node, Side side) {
  while (node->*side != nullptr)
    node = node->*side;
  return node;
}

Node* leftmostUnder(Node* node) {
  return outermostUnder(node, kLeft);
}

Node* rightmostUnder(Node* node) {
  return outermostUnder(node, kRight);
}

// Puts `by` in the node's place: the tree's root, or a child of the node's parent.
void replaceInParent(Node* node, Node* by, Node*& root) {
  if (node == root)
    root = by;
  else if (node == node->_M_parent->_M_left)
    node->_M_parent->_M_left = by;
  else
    node->_M_parent->_M_right = by;
}

// A rotation toward the side: the node's child on the other side takes its place, and the
// node becomes that child's child on this side.
void rotate(Node* node, Side side, Node*& root) {
  const Side other = otherSide(side);
  Node* child = node->*other;
  node->*other = child->*side;
  if (child->*side != nullptr)
    (child->*side)->_M_parent = node;
  child->_M_parent = node->_M_parent;
  replaceInParent(node, child, root);
  child->*side = node;
  node->_M_parent = child;
}

Node* nextNode(Node* node) {
  if (node->_M_right != nullptr)
    return leftmostUnder(node->_M_right);
  Node* parent = node->_M_parent;
  while (node == parent->_M_right) {
    node = parent;
    parent = parent->_M_parent;
  }
  // From the rightmost node of a tree of one node, the climb ends at the header.
  return node->_M_right != parent ? parent : node;
}

Node* previousNode(Node* node) {
  // The header (red, its parent's parent itself) comes after the rightmost node.
  if (node->_M_color == kRed && node->_M_parent->_M_parent == node)
    return node->_M_right;
  if (node->_M_left != nullptr)
    return rightmostUnder(node->_M_left);
  Node* parent = node->_M_parent;
  while (node == parent->_M_left) {
    node = parent;
    parent = parent->_M_parent;
  }
  return parent;
}

}  // namespace

_Rb_tree_node_base* _Rb_tree_increment(_Rb_tree_node_base* node) noexcept {
  return nextNode(node);
}

const _Rb_tree_node_base* _Rb_tree_increment(const _Rb_tree_node_base* node) noexcept {
  return nextNode(const_cast<Node*>(node));
}

_Rb_tree_node_base* _Rb_tree_decrement(_Rb_tree_node_base* node) noexcept {
  return previousNode(node);
}

const _Rb_tree_node_base* _Rb_tree_decrement(const _Rb_tree_node_base* node) noexcept {
  return previousNode(const_cast<Node*>(node));
}

void _Rb_tree_insert_and_rebalance(const bool left, _Rb_tree_node_base* node,
                                   _Rb_tree_node_base* parent,
                                   _Rb_tree_node_base& header) noexcept {
  Node*& root = header._M_parent;
  node->_M_parent = parent;
  node->_M_left = nullptr;
  node->_M_right = nullptr;
  node->_M_color = kRed;
  if (left) {
    parent->_M_left = node;
    if (parent == &header) {
      header._M_parent = node;
      header._M_right = node;
    } else if (parent == header._M_left) {
      header._M_left = node;
    }
  } else {
    parent->_M_right = node;
    if (parent == header._M_right)
      header._M_right = node;
  }

  // A red node under a red parent: recolour while the uncle is red, else rotate once or
  // twice, and the tree is balanced.
  while (node != root && node->_M_parent->_M_color == kRed) {
    Node* grandparent = node->_M_parent->_M_parent;
    const Side side = node->_M_parent == grandparent->_M_left ? kLeft : kRight;
    const Side other = otherSide(side);
    Node* uncle = grandparent->*other;
    if (!isBlack(uncle)) {
      node->_M_parent->_M_color = kBlack;
      uncle->_M_color = kBlack;
      grandparent->_M_color = kRed;
      node = grandparent;
      continue;
    }
    if (node == node->_M_parent->*other) {
      node = node->_M_parent;
      rotate(node, side, root);
    }
    node->_M_parent->_M_color = kBlack;
    grandparent->_M_color = kRed;
    rotate(grandparent, other, root);
  }
  root->_M_color = kBlack;
}

_Rb_tree_node_base* _Rb_tree_rebalance_for_erase(_Rb_tree_node_base* const node,
                                                 _Rb_tree_node_base& header) noexcept {
  Node*& root = header._M_parent;
  Node*& leftmost = header._M_left;
  Node*& rightmost = header._M_right;

  // The node taken out of its place: the node itself when it lacks a child, else the next
  // node, which then takes the node's place and colour. `child` moves up into the place
  // left; `childParent` is its parent, which a null child cannot tell.
  Node* removed = node;
  Node* child = nullptr;
  Node* childParent = nullptr;
  if (node->_M_left == nullptr) {
    child = node->_M_right;
  } else if (node->_M_right == nullptr) {
    child = node->_M_left;
  } else {
    removed = leftmostUnder(node->_M_right);
    child = removed->_M_right;
  }

  if (removed != node) {
    node->_M_left->_M_parent = removed;
    removed->_M_left = node->_M_left;
    if (removed != node->_M_right) {
      childParent = removed->_M_parent;
      if (child != nullptr)
        child->_M_parent = removed->_M_parent;
      removed->_M_parent->_M_left = child;
      removed->_M_right = node->_M_right;
      node->_M_right->_M_parent = removed;
    } else {
      childParent = removed;
    }
    replaceInParent(node, removed, root);
    removed->_M_parent = node->_M_parent;
    const _Rb_tree_color colour = removed->_M_color;
    removed->_M_color = node->_M_color;
    node->_M_color = colour;
  } else {
    childParent = node->_M_parent;
    if (child != nullptr)
      child->_M_parent = node->_M_parent;
    replaceInParent(node, child, root);
    if (leftmost == node)
      leftmost = node->_M_right == nullptr ? node->_M_parent : leftmostUnder(child);
    if (rightmost == node)
      rightmost = node->_M_left == nullptr ? node->_M_parent : rightmostUnder(child);
  }

  // A black node gone leaves its paths one black node short: the extra black is moved up
  // until a red node takes it, or a rotation at a sibling gives it a place.
  if (node->_M_color != kRed) {
    while (child != root && isBlack(child)) {
      const Side side = child == childParent->_M_left ? kLeft : kRight;
      const Side other = otherSide(side);
      Node* sibling = childParent->*other;
      if (!isBlack(sibling)) {
        sibling->_M_color = kBlack;
        childParent->_M_color = kRed;
        rotate(childParent, side, root);
        sibling = childParent->*other;
      }
      if (isBlack(sibling->_M_left) && isBlack(sibling->_M_right)) {
        sibling->_M_color = kRed;
        child = childParent;
        childParent = childParent->_M_parent;
        continue;
      }
      if (isBlack(sibling->*other)) {
        (sibling->*side)->_M_color = kBlack;
        sibling->_M_color = kRed;
        rotate(sibling, other, root);
        sibling = childParent->*other;
      }
      sibling->_M_color = childParent->_M_color;
      childParent->_M_color = kBlack;
      if (sibling->*other != nullptr)
        (sibling->*other)->_M_color = kBlack;
      rotate(childParent, side, root);
      break;
    }
    if (child != nullptr)
      child->_M_color = kBlack;
  }
  return node;
}

}  // namespace std
