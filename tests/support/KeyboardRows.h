#pragma once
// The character keys of a pc105 keyboard's number row and letter rows (the
// X key codes of an evdev keyboard, as Xvfb has), with what a key of the
// German layout types on the other computer, plain and with Shift:
// - `german`: on a German layout there, the key itself;
// - `onUs`: on a US layout there. A key that types a letter, a digit or one
//   of the US layout's own symbols arrives as the US key of that character
//   (Z and Y swap, the German minus is the US minus key); any other key
//   (^, ß, the dead acute, the umlauts, #) as the US key at its place.
// Header only (X keysyms); its users link libX11.
#include <cstdint>
#include <vector>

#include <X11/keysym.h>

namespace hvtest {

struct RowKey {
    const char* place;  // the XKB key name
    uint32_t keycode;
    struct Typed {
        uint32_t plain, shifted;
    } german, onUs;
};

inline const std::vector<RowKey>& GermanKeyRows() {
    static const std::vector<RowKey> rows = {
        {"TLDE", 49, {XK_dead_circumflex, XK_degree}, {XK_grave, XK_asciitilde}},
        {"AE01", 10, {XK_1, XK_exclam}, {XK_1, XK_exclam}},
        {"AE02", 11, {XK_2, XK_quotedbl}, {XK_2, XK_at}},
        {"AE03", 12, {XK_3, XK_section}, {XK_3, XK_numbersign}},
        {"AE04", 13, {XK_4, XK_dollar}, {XK_4, XK_dollar}},
        {"AE05", 14, {XK_5, XK_percent}, {XK_5, XK_percent}},
        {"AE06", 15, {XK_6, XK_ampersand}, {XK_6, XK_asciicircum}},
        {"AE07", 16, {XK_7, XK_slash}, {XK_7, XK_ampersand}},
        {"AE08", 17, {XK_8, XK_parenleft}, {XK_8, XK_asterisk}},
        {"AE09", 18, {XK_9, XK_parenright}, {XK_9, XK_parenleft}},
        {"AE10", 19, {XK_0, XK_equal}, {XK_0, XK_parenright}},
        {"AE11", 20, {XK_ssharp, XK_question}, {XK_minus, XK_underscore}},
        {"AE12", 21, {XK_dead_acute, XK_dead_grave}, {XK_equal, XK_plus}},
        {"AD01", 24, {XK_q, XK_Q}, {XK_q, XK_Q}},
        {"AD02", 25, {XK_w, XK_W}, {XK_w, XK_W}},
        {"AD03", 26, {XK_e, XK_E}, {XK_e, XK_E}},
        {"AD04", 27, {XK_r, XK_R}, {XK_r, XK_R}},
        {"AD05", 28, {XK_t, XK_T}, {XK_t, XK_T}},
        {"AD06", 29, {XK_z, XK_Z}, {XK_z, XK_Z}},
        {"AD07", 30, {XK_u, XK_U}, {XK_u, XK_U}},
        {"AD08", 31, {XK_i, XK_I}, {XK_i, XK_I}},
        {"AD09", 32, {XK_o, XK_O}, {XK_o, XK_O}},
        {"AD10", 33, {XK_p, XK_P}, {XK_p, XK_P}},
        {"AD11", 34, {XK_udiaeresis, XK_Udiaeresis}, {XK_bracketleft, XK_braceleft}},
        {"AD12", 35, {XK_plus, XK_asterisk}, {XK_bracketright, XK_braceright}},
        {"AC01", 38, {XK_a, XK_A}, {XK_a, XK_A}},
        {"AC02", 39, {XK_s, XK_S}, {XK_s, XK_S}},
        {"AC03", 40, {XK_d, XK_D}, {XK_d, XK_D}},
        {"AC04", 41, {XK_f, XK_F}, {XK_f, XK_F}},
        {"AC05", 42, {XK_g, XK_G}, {XK_g, XK_G}},
        {"AC06", 43, {XK_h, XK_H}, {XK_h, XK_H}},
        {"AC07", 44, {XK_j, XK_J}, {XK_j, XK_J}},
        {"AC08", 45, {XK_k, XK_K}, {XK_k, XK_K}},
        {"AC09", 46, {XK_l, XK_L}, {XK_l, XK_L}},
        {"AC10", 47, {XK_odiaeresis, XK_Odiaeresis}, {XK_semicolon, XK_colon}},
        {"AC11", 48, {XK_adiaeresis, XK_Adiaeresis}, {XK_apostrophe, XK_quotedbl}},
        {"BKSL", 51, {XK_numbersign, XK_apostrophe}, {XK_backslash, XK_bar}},
        {"LSGT", 94, {XK_less, XK_greater}, {XK_less, XK_greater}},
        {"AB01", 52, {XK_y, XK_Y}, {XK_y, XK_Y}},
        {"AB02", 53, {XK_x, XK_X}, {XK_x, XK_X}},
        {"AB03", 54, {XK_c, XK_C}, {XK_c, XK_C}},
        {"AB04", 55, {XK_v, XK_V}, {XK_v, XK_V}},
        {"AB05", 56, {XK_b, XK_B}, {XK_b, XK_B}},
        {"AB06", 57, {XK_n, XK_N}, {XK_n, XK_N}},
        {"AB07", 58, {XK_m, XK_M}, {XK_m, XK_M}},
        {"AB08", 59, {XK_comma, XK_semicolon}, {XK_comma, XK_less}},
        {"AB09", 60, {XK_period, XK_colon}, {XK_period, XK_greater}},
        {"AB10", 61, {XK_minus, XK_underscore}, {XK_minus, XK_underscore}},
    };
    return rows;
}

}  // namespace hvtest
