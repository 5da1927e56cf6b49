/*
 * The backend callbacks share render_spy: its gl flag answers the availability query, and draws
 * append to its lists without rendering.
 */
#include "tests/render/render_fixture.h"

RenderSpy render_spy;

namespace {
bool spy_available(SDL_Renderer*) { return render_spy.gl; }
bool spy_draw(SDL_Renderer*, const GxDrawState*, SDL_Texture* const textures[8], const void* cpu, u32, u32 count,
              u8 primitive, const GxRawVertex* raw, const XfSnapshot*, u64 key) {
  // Keeps only the vertex address, not the data; raw wins over cpu when both are given.
  render_spy.draws.push_back(
      {count, primitive, raw != nullptr, key, raw ? static_cast<const void*>(raw) : cpu, textures[0]});
  return true;
}
int spy_geometry(SDL_Renderer*, SDL_Texture* texture, const SDL_Vertex* v, int n) {
  // Copies the n vertices, so the record outlives the caller's array.
  render_spy.geometry.push_back({std::vector<SDL_Vertex>(v, v + n), texture});
  return 0;
}
}  // namespace

const GxRenderBackend kSpyBackend{spy_available, spy_draw, spy_geometry};
