// Kernel: reproduces gridcon of src/reference bit for bit, on the node offsets of conprep.

#include <cstdint>

#include "kernels/conlim.hpp"
#include "kernels/kernels.hpp"

namespace peltrix {

// gridcon with the node offsets of conprep: the same operations on the same
// values in the same order.  bot is reset at each node by the node's first
// point (0.0 plus its term, as after a reset to 0), so nodes no point is
// nearest to are never touched.
void gridconq(double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato, std::int64_t nlona,
              std::int64_t nlata, const double* dao, const double* betao, const NodeValues& nv,
              const std::int32_t* inode, double* bot, double* afield) {
  conlim::correct(efielda, fieldi, nlono, nlato, nlona, nlata, dao, betao, nv, inode, bot, afield,
                  [](double&, double, double, std::int32_t) {});
}

}  // namespace peltrix
