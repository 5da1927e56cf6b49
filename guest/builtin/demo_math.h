/* Sine and cosine for the end-to-end run (no library in the guest):
   argument reduced to [-pi, pi], then an odd polynomial of degree 11. */
#ifndef KORVANE_BUILTIN_DEMO_MATH_H
#define KORVANE_BUILTIN_DEMO_MATH_H

#define DEMO_PI 3.14159265f

static inline float demo_sin(float x) {
  const float two_pi = 2.0f * DEMO_PI;
  const int turns = (int)(x / two_pi);
  x -= (float)turns * two_pi;
  if (x > DEMO_PI) x -= two_pi;
  if (x < -DEMO_PI) x += two_pi;
  const float x2 = x * x;
  return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f * (1.0f - x2 / 110.0f)))));
}

static inline float demo_cos(float x) { return demo_sin(x + DEMO_PI / 2.0f); }

#endif
