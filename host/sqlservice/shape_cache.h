// The statement shapes a connection has compiled, kept for the statements of the same shape that
// follow (a plug-in sends one shape to every member of a group, a pass after pass).
//
// The cache is bounded: it holds at most `capacity` shapes, and a shape that would be one too many takes
// the place of the one used least recently.  A shape that leaves the cache stays alive for whoever still
// holds it (a plan, a cursor); the cache only stops handing it out.  Not thread-safe by itself: its
// connection's callers hold the lock of the connection.
#ifndef VEX_HOST_SQLSERVICE_SHAPE_CACHE_H
#define VEX_HOST_SQLSERVICE_SHAPE_CACHE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vexhost {

// Shape: a record with `key` (comparable with a std::string_view) and `uint64_t lastUse`.
template <typename Shape>
class ShapeCache {
public:
    explicit ShapeCache(std::size_t capacity) : capacity_(capacity) {}

    // The shape of `key`, or null.
    std::shared_ptr<Shape> find(std::string_view key) {
        for (const std::shared_ptr<Shape>& shape : shapes_) {
            if (shape->key == key) {
                shape->lastUse = ++clock_;
                return shape;
            }
        }
        return nullptr;
    }

    void insert(std::shared_ptr<Shape> shape) {
        if (capacity_ == 0) return;
        shape->lastUse = ++clock_;
        if (shapes_.size() < capacity_) {
            shapes_.push_back(std::move(shape));
            return;
        }
        auto oldest = std::min_element(shapes_.begin(), shapes_.end(),
                                       [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
        *oldest = std::move(shape);
    }

    void clear() { shapes_.clear(); }
    std::size_t size() const { return shapes_.size(); }

private:
    std::size_t capacity_;
    std::vector<std::shared_ptr<Shape>> shapes_;
    uint64_t clock_ = 0;
};

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_SHAPE_CACHE_H
