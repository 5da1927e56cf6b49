/*
 * Supplies the launcher's texts in two languages and the UTF-8 and UTF-16 helpers its text fields
 * need. The rows are checked and split into one table per language at compile time, so a lookup at
 * run time is a bounds check and an array index, and the returned pointers stay valid for the
 * whole run. ui_format and ui_binding_text build on that lookup. The conversion and cutting
 * functions share one decoder, utf8_char, and differ in how they treat invalid bytes: utf8_to_wide
 * gives up, the cutters keep them.
 */
#include "launcher/launcher_text.h"

#include <SDL.h>

#include <cstdio>
#include <strings.h>

namespace {

// The id repeats the row's position so that the compiler can check it; lookups use the position
// alone.
struct UiTextRow {
  int id;
  const char* english;
  const char* portuguese;
};

// The quoted strings are exact, including the double spaces around the middle
// dots of texts 22, 23 and 26.
constexpr UiTextRow kRows[] = {
    {0, "🌐 Language: EN", "🌐 Idioma: PT-BR"},
    {1, "Korvane Quintel Vireo 2 • PC Launcher", "Korvane Quintel Vireo 2 • PC Launcher"},
    {2, "PC Port · Static Recompilation", "PC Port · Recompilação Estática"},
    {3, "Play", "Jogar"},
    {4, "Controls", "Controles"},
    {5, "Options", "Opções"},
    {6, "Credits", "Créditos"},
    {7, "DISC IMAGE (GAMECUBE USA)", "IMAGEM DO DISCO (GAMECUBE USA)"},
    {8, "MEMORY CARD (SLOT A)", "MEMORY CARD (SLOT A)"},
    {9, "START GAME", "INICIAR PARTIDA"},
    {10, "PAD PORT MAPPING (CONTROLLERS)", "MAPEAMENTO DE PORTAS PAD (CONTROLES)"},
    {11, "KEYBOARD KEY BINDINGS", "CONFIGURAÇÃO DE TECLAS DO TECLADO"},
    {12, "VIDEO & PRESENTATION SETTINGS", "CONFIGURAÇÕES DE VÍDEO & APRESENTAÇÃO"},
    {13, "GRAPHICS ENGINE & SYSTEM", "MOTOR GRÁFICO & SISTEMA"},
    {14, "CREDITS & DEVELOPMENT", "CRÉDITOS & DESENVOLVIMENTO"},
    {15, "MASCOT", "MASCOTE"},
    {16, "Game Disc Image (ISO / CISO / NKit / RVZ):", "Arquivo do Jogo (ISO / CISO / NKit / RVZ):"},
    {17, "Browse...", "Procurar..."},
    {18, "A legally obtained original dump (USA) is required. No game assets or ISOs are included.",
     "É necessário fornecer sua própria cópia original (USA). Nenhum asset ou ISO acompanha este pacote."},
    {19, "Memory Card Status:", "Status do Cartão de Memória:"},
    {20, "Open saves folder", "Abrir pasta de saves"},
    {21, "Portable storage located at saves/MemoryCardA.card (compatible and transferable)",
     "Armazenamento portátil localizado em saves/MemoryCardA.card (compatível e transferível)"},
    {22, "●  [ACTIVE] saves/MemoryCardA.card detected (read and write ready)",
     "●  [ATIVO] saves/MemoryCardA.card detectado (leitura e gravação prontas)"},
    {23, "○  [NEW] saves/MemoryCardA.card will be initialized on game launch",
     "○  [NOVO] saves/MemoryCardA.card será inicializado ao iniciar o jogo"},
    {24, "PLAY", "JOGAR"},
    {25, "RUNNING", "EM EXECUÇÃO"},
    {26, "Hardware-accelerated OpenGL graphics  ·  Frame rate locked at 60 FPS",
     "Aceleração gráfica OpenGL por hardware  ·  Taxa de quadros cravada em 60 FPS"},
    {27, "Select a physical controller for each virtual GameCube port, or configure the keyboard.",
     "Selecione um controle físico para cada porta virtual do GameCube, ou configure o teclado."},
    {28, "Refresh devices", "Atualizar dispositivos"},
    {29, "PORT %d (PLAYER %d)", "PORTA %d (JOGADOR %d)"},
    {30, "None (Disconnected)", "Nenhum (desconectado)"},
    {31, "Keyboard", "Teclado"},
    {32, "Controller (Auto)", "Controle (automático)"},
    {33, "Disconnected controller (saved)", "Controle desconectado (salvo)"},
    {34, "Enable Keyboard Input", "Habilitar controle por Teclado"},
    {35, "Port assigned to keyboard:", "Porta atribuída ao teclado:"},
    {36, "Player %d", "Jogador %d"},
    {37, "Click an action and press a new key. Press Esc to cancel or Delete to clear.",
     "Clique sobre uma ação e pressione a nova tecla. Pressione Esc para cancelar ou Delete para limpar."},
    {38, "Press any key...", "Pressione uma tecla..."},
    {39, "When keyboard is disabled, no keyboard input reaches the game. Press Esc in-game to exit.",
     "Quando o teclado estiver desabilitado, nenhum comando chega ao jogo. A tecla Esc encerra a partida."},
    {40, "Window / Screen Resolution:", "Resolução da Janela / Tela:"},
    {41, "640x480 (GameCube Standard 4:3)", "640x480 (Padrão GameCube 4:3)"},
    {42, "1280x720 (HD 720p)", "1280x720 (HD 720p)"},
    {43, "1366x768 (Laptop HD / 768p)", "1366x768 (Notebook HD / 768p)"},
    {44, "1600x900 (HD+ / 900p)", "1600x900 (HD+ / 900p)"},
    {45, "1920x1080 (Full HD 1080p)", "1920x1080 (Full HD 1080p)"},
    {46, "2560x1440 (Quad HD 1440p)", "2560x1440 (Quad HD 1440p)"},
    {47, "3840x2160 (4K UHD)", "3840x2160 (4K UHD)"},
    {48, "Internal 3D Resolution (GPU EFB Scale):", "Resolução Interna 3D (Escala EFB na GPU):"},
    {49, "1x Native (640x528 - GameCube Standard)", "1x Nativa (640x528 - Padrão GameCube)"},
    {50, "1.5x (~720p / 768p Laptops - 960x792)", "1.5x (~720p / 768p Notebooks - 960x792)"},
    {51, "2x (HD - 1280x1056)", "2x (HD - 1280x1056)"},
    {52, "3x (Full HD 1080p - 1920x1584)", "3x (Full HD 1080p - 1920x1584)"},
    {53, "4x (Quad HD 1440p - 2560x2112)", "4x (Quad HD 1440p - 2560x2112)"},
    {54, "Aspect Ratio:", "Proporção de Tela (Aspect Ratio):"},
    {55, "4:3 (GameCube Standard)", "4:3 (Padrão GameCube)"},
    {56, "16:9 (Real Widescreen)", "16:9 (Widescreen Real)"},
    {57, "Display Mode:", "Modo de Exibição:"},
    {58, "Windowed (default)", "Janela (padrão)"},
    {59, "Borderless Fullscreen", "Tela cheia sem bordas"},
    {60, "Exclusive Fullscreen", "Tela cheia exclusiva"},
    {61, "Enable Vertical Sync (VSync)", "Ativar Sincronização Vertical (VSync)"},
    {62, "VSync synchronizes frame rate with monitor refresh rate.",
     "VSync sincroniza a taxa de quadros com a taxa de atualização do monitor."},
    {63, "Unlock All (Characters & Stages)", "Desbloquear Tudo (Personagens e Fases)"},
    {64, "Unlocks everything; saves in this session are temporary. Restart to apply.",
     "Libera tudo; saves nesta sessão são temporários. Reinicie para aplicar."},
    {65, "Shortcut: Alt + Enter toggles between Windowed and Fullscreen in real time.",
     "Atalho: Alt + Enter alterna entre Janela e Tela Cheia em tempo real."},
    {66, "Real 16:9 Widescreen expands horizontal FOV while preserving 1:1 HUD.",
     "O modo 16:9 Widescreen Real expande a visão horizontal mantendo o HUD 1:1."},
    {67, "• Precision graphics rendering with GX pipeline converted to modern OpenGL shaders.",
     "• Renderização gráfica de precisão com pipeline GX convertido para shaders OpenGL modernos."},
    {68, "• Steady 60 FPS execution with FIFO synchronization and asynchronous decoding.",
     "• Execução contínua a 60 FPS com sincronização de FIFO e decodificação assíncrona."},
    {69, "• Settings automatically saved to portable config/launcher_config.json.",
     "• Configurações salvas automaticamente no arquivo portátil config/launcher_config.json."},
    {70, "Save settings", "Salvar configurações"},
    {71, "KORVANE QUINTEL VIREO 2 — PC PORT", "KORVANE QUINTEL VIREO 2 — PC PORT"},
    {72, "Static Recompilation & Native Execution", "Recompilação Estática & Execução Nativa"},
    {73, "Development & Engineering:", "Desenvolvimento e Engenharia:"},
    {74, "• The korvane engineers: runtime, graphics, audio, input and launcher.",
     "• A equipe korvane: runtime, gráficos, áudio, controles e launcher."},
    {75, "• Static recompilation of 185 PowerPC chunks into native x86/x64 code.",
     "• Recompilação estática dos 185 chunks PowerPC para código nativo x86/x64."},
    {76, "• Decoupled multithreaded GX graphics pipeline with OpenGL backend.",
     "• Pipeline gráfico GX desacoplado em multithreading com backend OpenGL."},
    {77, "• Native support for 4 DirectInput/XInput controllers and portable saves.",
     "• Suporte nativo a 4 controles DirectInput/XInput e saves portáteis."},
    {78, "• Internal EFB resolution up to 4K and Hor+ 16:9 Real Widescreen mode.",
     "• Resolução interna EFB até 4K e modo 16:9 Widescreen Hor+."},
    {79, "• Built on SDL2, OpenGL, picojson, nettle, zstd, liblzma and bzip2.",
     "• Construído sobre SDL2, OpenGL, picojson, nettle, zstd, liblzma e bzip2."},
    {80, "Independent non-commercial software focused on technical preservation.",
     "Software independente sem fins comerciais voltado à preservação técnica."},
    {81, "Save Settings", "Salvar Ajustes"},
    {82, "Select at least one physical controller or enable the virtual keyboard.",
     "Selecione ao menos um controle físico ou habilite o teclado virtual."},
    // The game program on this platform is korvane_test, and a failed start
    // reports the system's error number.
    {83, "korvane_test was not found next to the launcher.", "korvane_test não foi encontrado ao lado do launcher."},
    {84, "Could not open log in config/runtime.log.", "Não foi possível abrir o log em config/runtime.log."},
    {85, "Could not start the game. System error: ", "Não foi possível iniciar o jogo. Erro do sistema: "},
    {86, "The game exited with code %d. See config/runtime.log.",
     "O jogo encerrou com código %d. Consulte config/runtime.log."},
    {87, "Select Korvane Quintel Vireo 2 (USA) disc image",
     "Selecione o arquivo de disco do Korvane Quintel Vireo 2 (USA)"},
    {88, "GameCube Disc Images (*.iso;*.ciso;*.nkit.iso;*.rvz)", "Imagens GameCube (*.iso;*.ciso;*.nkit.iso;*.rvz)"},
    {89, "Close the window again to quit without saving.", "Feche a janela novamente para sair sem salvar."},
    // The card status when the card file is there but the game could not
    // mount it, in the form of texts 22 and 23.
    {90, "○  [DAMAGED] saves/MemoryCardA.card cannot be used (damaged or unreadable)",
     "○  [DANIFICADO] saves/MemoryCardA.card inutilizável (danificado ou ilegível)"},
    // "Open saves folder" when no program to open folders could be started;
    // the folder's full path follows.
    {91, "No program to open folders was found (xdg-open). Open this folder yourself: ",
     "Nenhum programa para abrir pastas foi encontrado (xdg-open). Abra esta pasta manualmente: "},
    // PLAY with an empty path field, under the reader's sentence.
    {92, "No disc image was chosen: choose one with Browse... on the Play page.",
     "Nenhuma imagem de disco foi escolhida: escolha uma com Procurar... na página Jogar."},
    // A settings file that did not load, under the loader's sentence: its
    // path, where it was kept (or why it could not be moved), and what the
    // launcher does instead; a folder at the file's name.
    {93, "Settings file: ", "Arquivo de configurações: "},
    {94, "The file was kept as: ", "O arquivo foi guardado como: "},
    {95, "The file could not be moved aside, so no settings are saved over it. Reason: ",
     "O arquivo não pôde ser movido, então nenhuma configuração é salva por cima dele. Motivo: "},
    {96, "A folder has the name of the settings file, so settings cannot be saved until it is moved or removed: ",
     "Uma pasta tem o nome do arquivo de configurações, então as configurações não podem ser salvas até que ela "
     "seja movida ou removida: "},
    {97, "The launcher starts with the default settings.", "O launcher começa com as configurações padrão."},
};
// With the count fixed here, the loops below can index kRows up to kUiTextCount without leaving
// the array.
static_assert(sizeof kRows / sizeof kRows[0] == kUiTextCount, "one row per text id");

// Catches what the count cannot, such as two swapped rows: if rows 22 and 23 changed places, i =
// 22 would meet id 23 and the build would stop, instead of the launcher showing the wrong text.
constexpr bool rows_in_id_order() {
  for (int i = 0; i < kUiTextCount; ++i) {
    if (kRows[i].id != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "rows are listed by id, without gaps");

// Evaluated at compile time. It copies pointers to string literals, not characters, so both tables
// are small and need no start-up code.
constexpr UiText make_table(bool english) {
  UiText t{};
  for (int i = 0; i < kUiTextCount; ++i) t.text[i] = english ? kRows[i].english : kRows[i].portuguese;
  return t;
}
constexpr UiText kEnglish = make_table(true);
constexpr UiText kPortuguese = make_table(false);

// Position i names the action whose scancode is in settings.keys[i], so reordering the names would
// relabel saved bindings. A list shorter than kLauncherKeys would still compile and leave null
// pointers at its end, which ui_binding_text cannot turn into a string.
constexpr const char* kActionNames[kLauncherKeys] = {
    "A",          "B",           "X",          "Y",           "Z",          "Start",      "L",
    "R",          "Stick Up",    "Stick Down", "Stick Left",  "Stick Right", "D-Pad Up",  "D-Pad Down",
    "D-Pad Left", "D-Pad Right", "C-Stick Up", "C-Stick Down", "C-Stick Left", "C-Stick Right",
};

// Length of the UTF-8 sequence starting at s[i] (1 for a byte that does not
// start a valid sequence) and its code point.
size_t utf8_char(const std::string& s, size_t i, char32_t* cp) {
  // i must be below s.size(). Callers advance by the returned length, which is at least 1, so
  // their loops end even on invalid bytes.
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  const size_t left = s.size() - i;
  // Checks the remaining length before reading, so a sequence cut off by the end of the string
  // counts as invalid and is not read past. byte() has no such check and may be used only after
  // cont() has accepted the same position.
  auto cont = [&](size_t k) { return k < left && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  *cp = 0xFFFFFFFF;  // invalid marker
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which
  // have a one-byte form. "é" is C3 A9: 0x03 << 6 gives 0xC0, and adding 0x29 gives U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    *cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    // "€" is E2 82 AC: 0x2000, 0x80 and 0x2C combine to U+20AC.
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    // Refuses values that fit in two bytes and the UTF-16 surrogates, which are not characters.
    // The marker is still in *cp, so the caller sees one invalid byte and tries again at the next
    // one.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 1;
    *cp = c;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    // The globe of text 0 is F0 9F 8C 90: 0x1F000, 0x300 and 0x10 combine to U+1F310.
    const char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    // The lead byte range alone does not exclude values above Unicode's end: F4 90 80 80 would
    // give 0x110000.
    if (c < 0x10000 || c > 0x10FFFF) return 1;
    *cp = c;
    return 4;
  }
  // Reached by stray continuation bytes, by lead bytes UTF-8 does not use and by sequences that
  // break off; *cp keeps the invalid marker.
  return 1;
}

}  // namespace

// Gives null outside the range, unlike ui_string, so a caller must test the result before building
// a string from it.
const char* ui_action_name(int i) { return i >= 0 && i < kLauncherKeys ? kActionNames[i] : nullptr; }

// Ignores case but accepts just these two tags: "EN-us" is English, while "en-GB", null or an
// unknown tag selects Portuguese through ui_text.
bool ui_is_english(const char* language) {
  if (!language) return false;
  return strcasecmp(language, "en") == 0 || strcasecmp(language, "en-US") == 0;
}

const UiText& ui_text_english() { return kEnglish; }
const UiText& ui_text_portuguese() { return kPortuguese; }
const UiText& ui_text(const char* language) { return ui_is_english(language) ? kEnglish : kPortuguese; }

// An id outside the table gives an empty text rather than null, so the result can be joined to
// other strings without a test.
const char* ui_string(const char* language, int id) {
  if (id < 0 || id >= kUiTextCount) return "";
  return ui_text(language).text[id];
}

std::string ui_format(const char* language, int id, int number) {
  const char* fmt = ui_string(language, id);
  // Other texts are returned as they are and do not pass through snprintf, so a percent sign in
  // them would be plain text. A new text with a %d must have its id added here, or the user would
  // see the %d itself.
  if (id != kUiPortLabel && id != kUiKeyboardPortItem && id != kUiGameExitCode) return fmt;
  // The format strings are this file's own constants, never outside input.
  char buf[256];
  // The number is passed twice for the port label, where 2 gives "PORT 2 (PLAYER 2)"; formats with
  // a single %d ignore the extra argument. A result longer than 255 bytes would be cut.
  std::snprintf(buf, sizeof buf, fmt, number, number);
  return buf;
}

std::string ui_binding_text(const char* language, int i, s32 scancode, int capture_index) {
  if (i < 0 || i >= kLauncherKeys) return "";
  // Tested before the scancode, so the waiting slot shows the prompt whether or not it already has
  // a key.
  if (i == capture_index) return ui_string(language, kUiCapturing);
  std::string text = kActionNames[i];
  if (scancode == 0) return text + kBindingEmpty;
  text += kBindingSeparator;
  // The range check comes before the cast because the number may come from a settings file. A
  // scancode outside it leaves the action name and the separator with nothing after them.
  if (scancode > 0 && scancode < SDL_NUM_SCANCODES) {
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    if (name) text += name;
  }
  return text;
}

// Converts the whole string or nothing: one invalid byte gives an empty result, which a caller
// cannot tell from empty input. The reserved size is enough, since no UTF-8 sequence yields more
// UTF-16 units than it has bytes.
std::u16string utf8_to_wide(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t n = utf8_char(s, i, &cp);
    if (cp == 0xFFFFFFFF) return std::u16string();
    if (cp >= 0x10000) {
      // Values above 0xFFFF need a surrogate pair. For U+1F310 the offset is 0xF310: its upper
      // bits give 0x3C and its lower ten bits 0x310, so the pair is D83C DF10.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// The reverse of utf8_to_wide, with the same rule: a surrogate without its partner makes the whole
// result empty. The reserved size is a first guess, as a unit can need up to three bytes.
std::string wide_to_utf8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The length is tested first, so a high surrogate at the very end is refused without reading
      // beyond it.
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::string();
      // Undoes the split: D83C DF10 gives 0x10000 + 0xF000 + 0x310 = U+1F310. The low half is then
      // skipped so that the loop does not meet it as a stray one.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A low surrogate is legal only after a high one, and that case has consumed it above.
      return std::string();
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC. Surrogates have been handled
      // above, so none is encoded here.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // A pair gives at most 0x10FFFF, so the lead byte does not go above 0xF4.
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Measures in UTF-16 units but cuts the UTF-8 text, without converting it. Invalid bytes are kept
// and count as one unit, so a path that is not valid UTF-8 is not lost as it would be in
// utf8_to_wide.
std::string utf8_prefix_utf16_units(const std::string& s, size_t max_units) {
  size_t units = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const size_t n = utf8_char(s, i, &cp);
    // With max_units 2, "a" followed by U+1F310 would need 1 + 2 units, so the result is "a": a
    // surrogate pair is not split.
    const size_t u = (cp != 0xFFFFFFFF && cp >= 0x10000) ? 2 : 1;
    if (units + u > max_units) break;
    units += u;
    i += n;
  }
  return s.substr(0, i);
}

// The same walk measured in bytes. It may return fewer than max_bytes, because a character that
// does not fit is left out whole.
std::string utf8_prefix_bytes(const std::string& s, size_t max_bytes) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const size_t n = utf8_char(s, i, &cp);
    // With max_bytes 2, "aé" stops at i = 1, since 1 + 2 exceeds 2. Stopping here, rather than
    // trying later characters, keeps the result a true prefix.
    if (i + n > max_bytes) break;
    i += n;
  }
  return s.substr(0, i);
}
