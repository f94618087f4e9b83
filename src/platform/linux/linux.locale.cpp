// The character set of a locale, asked of the C library's locale data.

#include "platform/platform.hpp"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace kv::platform {

bool locale_is_utf8(const std::string& name) {
    locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    // A locale the system does not have leaves a program in the "C" locale, whose set is ASCII.
    if (locale == static_cast<locale_t>(nullptr)) return false;
    const char* codeset = ::nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    ::freelocale(locale);
    return utf8;
}

}  // namespace kv::platform
