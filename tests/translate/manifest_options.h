// The options a translation was made with, as its manifest.json records
// them, so that a test comparing two translations can check that it compares
// two different forms and not one form with itself.
#pragma once

#include <picojson.h>

#include <fstream>
#include <iterator>
#include <string>

struct TranslationOptions {
  std::string loops, regions, fp_locals, tables, ctr_calls, lazy_cr, cr_flow, large_bodies, inline_routines, hooks;
  unsigned units = 0;  // compile units
};

// False when the manifest is missing, is no JSON or has no options record.
inline bool read_translation_options(const std::string& manifest, TranslationOptions* out) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  picojson::value v;
  if (!picojson::parse(v, text).empty() || !v.is<picojson::object>()) return false;
  const picojson::value& o = v.get("options");
  if (!o.is<picojson::object>()) return false;
  for (auto [key, field] : {std::pair{"loops", &out->loops}, std::pair{"regions", &out->regions},
                            std::pair{"fp_locals", &out->fp_locals}, std::pair{"tables", &out->tables},
                            std::pair{"ctr_calls", &out->ctr_calls}, std::pair{"lazy_cr", &out->lazy_cr},
                            std::pair{"cr_flow", &out->cr_flow},
                            std::pair{"large_bodies", &out->large_bodies},
                            std::pair{"inline_routines", &out->inline_routines},
                            std::pair{"hooks", &out->hooks}}) {
    if (!o.get(key).is<std::string>()) return false;
    *field = o.get(key).get<std::string>();
  }
  if (!o.get("units").is<double>()) return false;
  out->units = static_cast<unsigned>(o.get("units").get<double>());
  return true;
}
