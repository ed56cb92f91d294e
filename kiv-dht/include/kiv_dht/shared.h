#pragma once
// The shared form of a table or store: the value behind a reader-writer lock
// inside a reference-counted handle. Copies of a handle share one value,
// which is destroyed with the last handle (or guard) that refers to it.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kiv_dht {

template <typename T>
class Shared {
    struct Cell {
        template <typename... Args>
        explicit Cell(Args&&... args) : value(std::forward<Args>(args)...) {}
        std::shared_mutex lock;
        T value;
    };

public:
    // Access for reading; many readers may hold one at the same time.
    class ReadGuard {
    public:
        const T& operator*() const { return cell_->value; }
        const T* operator->() const { return &cell_->value; }

    private:
        friend class Shared;
        explicit ReadGuard(std::shared_ptr<Cell> cell) : cell_(std::move(cell)), hold_(cell_->lock) {}
        std::shared_ptr<Cell> cell_;
        std::shared_lock<std::shared_mutex> hold_;
    };

    // Exclusive access for writing.
    class WriteGuard {
    public:
        T& operator*() const { return cell_->value; }
        T* operator->() const { return &cell_->value; }

    private:
        friend class Shared;
        explicit WriteGuard(std::shared_ptr<Cell> cell) : cell_(std::move(cell)), hold_(cell_->lock) {}
        std::shared_ptr<Cell> cell_;
        std::unique_lock<std::shared_mutex> hold_;
    };

    template <typename... Args>
    explicit Shared(std::in_place_t, Args&&... args) : cell_(std::make_shared<Cell>(std::forward<Args>(args)...)) {}
    explicit Shared(T value) : cell_(std::make_shared<Cell>(std::move(value))) {}

    // Blocks until no writer holds the value.
    ReadGuard read() const { return ReadGuard(cell_); }
    // Blocks until nobody else holds the value.
    WriteGuard write() const { return WriteGuard(cell_); }

private:
    std::shared_ptr<Cell> cell_;
};

}  // namespace kiv_dht
