#include "platform/units.hpp"
#include "records/records.hpp"

namespace peltrix {

void rdskip(std::int64_t nf, std::int64_t& length, bool& ok) {
  switch (units::skip_record(nf)) {
    case units::Status::ok:
      ok = true;
      break;
    case units::Status::end:
      ok = false;
      length = 0;
      break;
    case units::Status::error:
      ok = false;
      break;
  }
}

}  // namespace peltrix
