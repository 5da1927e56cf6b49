// Guest addresses at which the runtime takes over from translated code: the
// entries of the replacement table (devices/replacement_table.cpp, which
// checks at compile time that its table holds exactly these, in this order)
// and the addresses at which the frame runner acts between slices (idle loop
// and OS code, thread switch points, game fixes, traces, the Lua error
// trace). A dispatch chain link may enter translated code without a fresh
// dispatch only where none of them lies (shared/link_blocks.h).
#pragma once

#include "shared/types.h"

// Sorted by address; the null pair and the callback-return sentinel lie
// outside the translated code.
constexpr u32 kReplacementAddresses[] = {
    0x00000000u, 0x80000000u, 0x8014B4B4u, 0x801AC614u, 0x801AD410u, 0x801CDFACu,
    0x801CDFE4u, 0x80212490u, 0x80212494u, 0x80222EA8u, 0x80248F18u, 0x80249858u,
    0x8024BB18u, 0x8024BC48u, 0x8024BF84u, 0x8024C014u, 0x8024C244u, 0x8024C2CCu,
    0x8024C500u, 0x8024C508u, 0x8024C518u, 0x8028BEDCu, 0x8028BF58u, 0x80296AB0u,
    0x8029D888u, 0x802A8A70u, 0x802A8B4Cu, 0x802A8D30u, 0x802A8D60u, 0x802A8F38u,
    0x802A8FBCu, 0x802A9040u, 0x802AA114u, 0x802AA6A4u, 0x802AA6CCu, 0x802AA728u,
    0x802AA89Cu, 0x802AA8D4u, 0x802AAF98u, 0x802AB138u, 0x802AB21Cu, 0x802ABAF4u,
    0x802ABDC8u, 0x802ABF28u, 0x802AC0A0u, 0x802AC22Cu, 0x802AC44Cu, 0x802AC77Cu,
    0x802AC8C4u, 0x802ACBB8u, 0x802ACCCCu, 0x802ACDB8u, 0x802ACEE4u, 0x802ACF2Cu,
    0x802AD03Cu, 0x802AD27Cu, 0x802AD3A8u, 0x802AD51Cu, 0x802B4D08u, 0x802B6BA4u,
    0x802B92B0u, 0x802BC754u, 0x802BEF68u, 0x802C06BCu, 0x802C075Cu, 0x802C1534u,
    0x802C50DCu, 0x802D6458u, 0x802D68E4u, 0x802D76D0u, 0x802D78C8u, 0x802D78E8u,
    0x802D7A4Cu, 0x802D7CB4u, 0x802D7D6Cu, 0x81800000u,
};
constexpr u32 kReplacementAddressCount = sizeof kReplacementAddresses / sizeof kReplacementAddresses[0];

struct GuestAddressRange {
  u32 first;
  u32 last;  // inclusive
};
// Where the frame runner acts; a link is refused at every address in them.
constexpr GuestAddressRange kRunnerActingRanges[] = {
    {0x802C0000u, 0x802CBFFFu},  // OS code: idle loop, thread switch point, interrupt traces
    {0x802DC000u, 0x802DFFFFu},  // video code: retrace trace
    {0x801CDFE4u, 0x801CE058u},  // list fix
    {0x8026270Cu, 0x80262718u},  // Lua error trace
    {0x80212490u, 0x80212490u},  // audio allocation fix
    {0x80212494u, 0x80212494u},
    {0x8022BD44u, 0x8022BD44u},  // second thread switch point
};
