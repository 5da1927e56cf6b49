/*
 * Asks fontconfig for its single best match and accepts it only when it satisfies the request,
 * since fontconfig may answer with a substitute. The lookup by name hands its pattern to match(),
 * which compares family names; the lookup by character runs the same steps itself and tests the
 * chosen face's character set. Both fill the output only on success, so the caller's earlier value
 * survives a failure.
 */
#include "platform/platform_fonts.h"

#include <fontconfig/fontconfig.h>

#include <strings.h>

namespace {

// Any value other than the two named cases, kFontRegular included, maps to the regular weight.
int fc_weight(PlatformFontWeight w) {
  switch (w) {
    case kFontSemibold:
      return FC_WEIGHT_SEMIBOLD;
    case kFontBold:
      return FC_WEIGHT_BOLD;
    default:
      return FC_WEIGHT_REGULAR;
  }
}

// Runs the match for the pattern (consumed) and takes the file of the best
// face; when `family` is given, the face must belong to it.
bool match(FcPattern* pat, const char* family, PlatformFontFile* out) {
  if (!pat) return false;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(nullptr, pat, &result);
  // The result is a pattern of its own, so the request can be freed here whether or not a face was
  // found.
  FcPatternDestroy(pat);
  if (!found) return false;
  bool ok = false;
  FcChar8* file = nullptr;
  FcChar8* fam = nullptr;
  int index = 0;
  if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file) {
    ok = true;
    if (family) {
      ok = false;
      // A face may list several family names, such as localized ones, so each index is tried until
      // fontconfig has no more.
      for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
        if (strcasecmp(reinterpret_cast<const char*>(fam), family) == 0) ok = true;
      }
    }
    if (ok) {
      if (FcPatternGetInteger(found, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      // file points into found, so the path must be copied before found is destroyed below.
      out->path = reinterpret_cast<const char*>(file);
      out->index = index;
    }
  }
  FcPatternDestroy(found);
  return ok;
}

}  // namespace

bool platform_font_find(const char* family, PlatformFontWeight weight, PlatformFontFile* out) {
  if (!family || !out || !FcInit()) return false;
  FcPattern* pat = FcPatternCreate();
  if (!pat) return false;
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pat, FC_WEIGHT, fc_weight(weight));
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // match() has destroyed pat by the time it returns, so pat must not be used or freed here.
  return match(pat, family, out);
}

bool platform_font_find_for_char(char32_t codepoint, PlatformFontFile* out) {
  if (!out || !FcInit()) return false;
  FcPattern* pat = FcPatternCreate();
  FcCharSet* cs = FcCharSetCreate();
  if (!pat || !cs) {
    if (pat) FcPatternDestroy(pat);
    if (cs) FcCharSetDestroy(cs);
    return false;
  }
  FcCharSetAddChar(cs, static_cast<FcChar32>(codepoint));
  FcPatternAddCharSet(pat, FC_CHARSET, cs);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // The pattern keeps its own reference to the set, so this one can be dropped.
  FcCharSetDestroy(cs);
  // The best match may still lack the character (fontconfig ranks, it does
  // not filter): check the chosen face's own set.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!found) return false;
  bool ok = false;
  FcCharSet* have = nullptr;
  FcChar8* file = nullptr;
  if (FcPatternGetCharSet(found, FC_CHARSET, 0, &have) == FcResultMatch && have &&
      FcCharSetHasChar(have, static_cast<FcChar32>(codepoint)) &&
      FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file) {
    int index = 0;
    if (FcPatternGetInteger(found, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    out->path = reinterpret_cast<const char*>(file);
    out->index = index;
    ok = true;
  }
  FcPatternDestroy(found);
  return ok;
}
