// Lending and taking back the pool's connections.
#include "postgres/pg_pool.h"

// Lends connections under one mutex, with open_ counting both the idle and the lent ones against
// size_. borrow() reuses the connection returned last or opens a new one, and the lease's
// destructor hands it back through giveBack(). A size below 1 is raised to 1, as borrow() would
// otherwise wait forever.
PgPool::PgPool(std::string uri, int size) : uri_(std::move(uri)), size_(size < 1 ? 1 : size) {}

PgPool::Lease::~Lease() {
  // A moved-from lease has a null connection_ and gives nothing back.
  if (pool_ && connection_) {
    pool_->giveBack(std::move(connection_), !discarded_ && connection_->connected());
  }
}

PgPool::Lease PgPool::borrow() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    std::unique_ptr<PgConnection> connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
  }
  // The slot is claimed before unlocking, so other threads cannot exceed size_ during the slow
  // connect. A failed connect returns the slot and wakes a waiter.
  ++open_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<PgConnection>(uri_));
  } catch (...) {
    lock.lock();
    --open_;
    freed_.notify_one();
    throw;
  }
}

void PgPool::giveBack(std::unique_ptr<PgConnection> connection, bool keep) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep) {
      idle_.push_back(std::move(connection));
    } else {
      --open_;
    }
  }
  freed_.notify_one();
  // A connection not kept closes here, outside the lock.
}

void PgPool::dropIdle() {
  std::vector<std::unique_ptr<PgConnection>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(idle_);
    open_ -= static_cast<int>(closing.size());
  }
  freed_.notify_all();
}
