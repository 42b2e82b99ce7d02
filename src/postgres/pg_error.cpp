// What the SQLSTATE classes mean to a caller.
#include "postgres/pg_error.h"

bool PgError::retryable() const {
  // 40001 serialization_failure, 40P01 deadlock_detected; class 57P
  // (admin_shutdown, crash_shutdown, cannot_connect_now) comes with a
  // server that is going away or coming back.
  return connectionLost_ || sqlstate_ == "40001" || sqlstate_ == "40P01" ||
         sqlstate_.rfind("57P", 0) == 0;
}
