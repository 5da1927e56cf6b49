// The GL side of the copies (gx/gx_copy_gl.cpp). The passes themselves are
// declared in gx/gx_seams.h: gx_gl_copy_pass and gx_gl_yuy2_pass.
#pragma once

// Destroys the YUY2 helper texture (the programs and the framebuffer object
// live with the GL context).
void gx_copy_gl_release();
