// fmt's formatting core compiled into the program, as the fmt library's own
// format source does, so that the program needs no shared libfmt. That shared
// library loads the shared C++ runtime, whose loading and relocation took
// more time than reading a small MIDI file: a program timed as a whole
// process against a C peer pays it at every start.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API void buffer<char>::append(const char*, const char*);
template FMT_API void vformat_to(buffer<char>&, string_view,
                                 basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
