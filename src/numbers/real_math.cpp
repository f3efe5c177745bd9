#include "numbers/real_math.h"

#include <cmath>

#include "host/failure.h"

namespace services {

WorkReal divideReal(WorkReal a, WorkReal b) {
  if (b == 0) throw Failure{a == 0 ? kOverflow : kDivisionByZero};
  const WorkReal quotient = a / b;
  // A quotient that is not a finite number is an invalid operation or an
  // overflow of the working format.
  if (!std::isfinite(quotient)) throw Failure{kOverflow};
  return quotient;
}

int16_t roundToInteger(WorkReal x) {
  if (std::isnan(x)) throw Failure{kOverflow};
  if (std::fabs(x) < 65536) {
    // Rounded by hand, so the result does not depend on the rounding mode;
    // x - floor(x) is exact for magnitudes this small.
    WorkReal whole = std::floor(x);
    const WorkReal fraction = x - whole;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0)) whole += 1;
    if (whole >= -32768 && whole <= 32767) return static_cast<int16_t>(whole);
  }
  throw Failure{kOverflow};
}

WorkReal toReal(int16_t k) { return static_cast<WorkReal>(k); }

}  // namespace services
