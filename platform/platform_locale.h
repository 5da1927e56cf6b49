// The user's interface language as the host reports it.
#pragma once

// True when the user's locale names Portuguese (any variant). The first
// non-empty of LC_ALL, LC_MESSAGES and LANG decides, read on every call.
bool platform_locale_is_portuguese();
