// The GL side of the copies (gx/gx_copy_gl.cpp). The passes themselves are
// declared in gx/gx_seams.h: gx_gl_copy_pass and gx_gl_yuy2_pass.
#pragma once

// Destroys the YUY2 helper texture, deletes the programs and the framebuffer
// object while their context is current, and forgets every name and entry
// point: the next pass (in this context or a later renderer's) starts afresh.
void gx_copy_gl_release();
