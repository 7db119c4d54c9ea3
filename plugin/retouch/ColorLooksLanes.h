// The row grade and the powers of Moody and Clean written once for any lane type V of ColorLooks.cpp, which includes
// this file once per instruction set, inside the namespace of that set and after ColorLooksGrade.h, so that every
// copy is built for its own. V holds V::kLanes floats and has, besides the arithmetic of BRIVANA_LANE_ARITHMETIC: a
// mask type from InRange(c, low, high) (low <= c < high); AllInOrAtMostZero(c, mask); Select(mask, yes, no);
// PieceCoefficient(coefficients, c), the coefficient of the piece of c's mantissa; ScaleOf(table, c, mask), the
// table's scale for the exponent of c in the lanes of mask; kScaleStart, the least channel ScaleOf takes; and
// PowBeyondScales<kExponentPercent>(c, mask, power) for a vector with a channel that is neither in [kScaleStart, 2)
// nor at or below zero. No include guard on purpose.

// m^e of the mantissa m of c from the polynomial of its piece.
BRIVANA_INLINE V MantissaPower(const PowerTable& table, V c) {
  const V x = PieceOffsetOf(c);
  V p = PieceCoefficient(table.piece[2], c);
  p = p * x + PieceCoefficient(table.piece[1], c);
  return p * x + PieceCoefficient(table.piece[0], c);
}

// PowPositive of V::kLanes channels: those in [kScaleStart, 2) from the polynomial and the table's scale, those at or
// below zero as they are. Each lane's result depends on that lane alone, so a pixel grades the same whatever its
// neighbours and whatever the lane count.
template <int kExponentPercent>
BRIVANA_INLINE V PowPositiveTable(V c) {
  const PowerTable& table = PowerTableOf<kExponentPercent>();
  const auto fast = InRange(c, kScaleStart, kPowerTableEnd);
  const V power = MantissaPower(table, c) * ScaleOf(table, c, fast);
  if (!AllInOrAtMostZero(c, fast)) return PowBeyondScales<kExponentPercent>(c, fast, power);
  return Select(fast, power, c);
}

BRIVANA_INLINE V PowPositive(V c, float e) { return e == 1.15f ? PowPositiveTable<115>(c) : PowPositiveTable<90>(c); }

template <int kLook>
void GradeRowOf(float amount, float* r, float* g, float* b, int n) {
  constexpr int kLanes = V::kLanes;
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    V R = Load(r + i), G = Load(g + i), B = Load(b + i);
    Grade<V>::template Apply<kLook>(amount, R, G, B);
    Store(r + i, R);
    Store(g + i, G);
    Store(b + i, B);
  }
  if (i == n) return;
  // The last pixels through one more vector, the other lanes zero: they go through the vector grade too (its powers
  // differ from std::pow in the last place), so a pixel grades the same wherever it sits in the row.
  const int m = n - i;
  float tail[3][kLanes] = {};
  std::memcpy(tail[0], r + i, sizeof(float) * m);
  std::memcpy(tail[1], g + i, sizeof(float) * m);
  std::memcpy(tail[2], b + i, sizeof(float) * m);
  V R = Load(tail[0]), G = Load(tail[1]), B = Load(tail[2]);
  Grade<V>::template Apply<kLook>(amount, R, G, B);
  Store(tail[0], R);
  Store(tail[1], G);
  Store(tail[2], B);
  std::memcpy(r + i, tail[0], sizeof(float) * m);
  std::memcpy(g + i, tail[1], sizeof(float) * m);
  std::memcpy(b + i, tail[2], sizeof(float) * m);
}

void GradeRow(int look, float amount, float* r, float* g, float* b, int n) {
  WithLook(look, [&](auto l) { GradeRowOf<decltype(l)::value>(amount, r, g, b, n); });
}
