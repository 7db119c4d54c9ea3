// The colour filter grade written once for any lane type T: float (one pixel) and the vector types of
// ColorLooks.cpp, which includes this file once per instruction set, so that every copy is built for its own and
// each lane does the operations of the scalar grade in the same order. T needs +, - and * with T and float, Min
// and Max (operands in the order written here, for NaN), and PowPositive(T, float). No include guard on purpose.

template <class T>
struct Grade {
  // BT.709 luma weights, summed in this order.
  static T Luma(T r, T g, T b) { return (0.2126f * r + 0.7152f * g) + 0.0722f * b; }

  // Clamped to 0..1; a NaN stays NaN, as with min(max(v, 0), 1).
  static T Clamp01(T v) { return Min(1.0f, Max(0.0f, v)); }

  // max(0, v); 0 for a NaN.
  static T Floor0(T v) { return Max(v, 0.0f); }

  // S-shaped tone curve around mid grey of strength k (k < 0 flattens). Values outside 0..1 pass unchanged
  // because the smoothstep of the clamped value equals the clamped value there.
  static T Curve(T v, float k) {
    const T q = Clamp01(v);
    return v + (q * q * (3.0f - 2.0f * q) - q) * k;
  }

  static void CurveAll(T& r, T& g, T& b, float k) {
    r = Curve(r, k);
    g = Curve(g, k);
    b = Curve(b, k);
  }

  static void Saturate(T& r, T& g, T& b, float s, T l) {
    r = (r - l) * s + l;
    g = (g - l) * s + l;
    b = (b - l) * s + l;
  }

  template <int kLook>
  BRIVANA_INLINE static void Apply(float amount, T& r, T& g, T& b) {
    const T r0 = r, g0 = g, b0 = b;
    const T l0 = Luma(r0, g0, b0);
    const T d = Clamp01(l0);
    T R = r0, G = g0, B = b0;
    switch (kLook) {
      case 1:  // Warm
        R = R * 1.06f;
        G = G * 1.01f;
        B = B * 0.90f;
        CurveAll(R, G, B, 0.10f);
        break;
      case 2:  // Cool
        R = R * 0.93f;
        B = B * 1.07f;
        CurveAll(R, G, B, 0.10f);
        break;
      case 3: {  // Cinematic: teal shadows, warm highlights
        const T s = (1.0f - d) * (1.0f - d), t = d * d;
        R = R - 0.05f * s + 0.06f * t;
        G = G + 0.02f * s + 0.015f * t;
        B = B + 0.06f * s - 0.05f * t;
        CurveAll(R, G, B, 0.35f);
        Saturate(R, G, B, 0.9f, Luma(R, G, B));
        break;
      }
      case 4: {  // Vintage
        Saturate(R, G, B, 0.75f, l0);
        R = R * 1.04f * 0.88f + 0.07f;
        G = G * 0.86f + 0.07f;
        B = 0.88f * B * 0.77f + 0.09f;
        const T l2 = Luma(R, G, B);
        G = G + 0.02f * (1.0f - Clamp01(l2));
        break;
      }
      case 5: {  // Black & White
        const T v = l0 + (d * d * (3.0f - 2.0f * d) - d) * 0.3f;
        R = G = B = v;
        break;
      }
      case 6:  // Soft Matte
        Saturate(R, G, B, 0.88f, l0);
        R = Curve(R, -0.15f) * 0.9f + 0.06f;
        G = Curve(G, -0.15f) * 0.9f + 0.06f;
        B = Curve(B, -0.15f) * 0.89f + 0.07f;
        break;
      case 7:  // Vivid
        Saturate(R, G, B, 1.3f, l0);
        CurveAll(R, G, B, 0.25f);
        break;
      case 8: {  // Moody
        Saturate(R, G, B, 0.72f, l0);
        R = PowPositive(R, 1.15f);
        G = PowPositive(G, 1.15f);
        B = PowPositive(B, 1.15f);
        const T m = 1.0f - Clamp01(Luma(R, G, B));
        R = R - 0.02f * m * m;
        B = B + 0.03f * m * m;
        CurveAll(R, G, B, 0.20f);
        break;
      }
      case 9:  // Golden Hour
        R = 1.08f * R + 0.03f * d;
        G = 1.03f * G + 0.015f * d;
        B = 0.85f * B;
        Saturate(R, G, B, 1.1f, Luma(R, G, B));
        R = 0.98f * R + 0.02f;
        G = 0.98f * G + 0.02f;
        B = 0.98f * B + 0.02f;
        break;
      case 10:  // Clean
        R = PowPositive(R, 0.9f) * 0.99f;
        G = PowPositive(G, 0.9f);
        B = PowPositive(B, 0.9f) * 1.02f;
        Saturate(R, G, B, 0.95f, Luma(R, G, B));
        break;
    }
    r = Floor0(r0 + (R - r0) * amount);
    g = Floor0(g0 + (G - g0) * amount);
    b = Floor0(b0 + (B - b0) * amount);
  }
};
