// FloorState<T>: the run's handle on state that a floor above the host keeps
// for one run (the robot object's last settings and sensed caches, the
// graphics object's connection). The run owns it and frees it with itself,
// through the destroy function the floor gave, without this floor knowing
// more of T than its name.
#pragma once

template <class T>
class FloorState {
 public:
  FloorState() = default;
  ~FloorState() { reset(); }
  FloorState(const FloorState&) = delete;
  FloorState& operator=(const FloorState&) = delete;

  // Null until the floor made its state.
  T* get() const { return value_; }
  void set(T* value, void (*destroy)(T*)) {
    reset();
    value_ = value;
    destroy_ = destroy;
  }
  void reset() {
    if (value_ != nullptr) destroy_(value_);
    value_ = nullptr;
  }

 private:
  T* value_ = nullptr;
  void (*destroy_)(T*) = nullptr;
};
