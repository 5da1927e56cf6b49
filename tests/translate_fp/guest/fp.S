/*
 * Fixtures of the floating-point and paired-single templates: routine k is
 * one instruction followed by blr at 0x80003500 + 8k (the tests name them by
 * k). Operands: f1 result, f2 = frA, f4 = frC, f3 = frB; r3 base, r4 index.
 */

  .section .init, "ax", @progbits
  .globl _start
_start:
  blr

  .text
  /* 0x800034C0 */ blr
  .org 0x40 + 8 * 0
  /*  0 0x80003500 */ lfs f1,0(r3)
  blr
  .org 0x40 + 8 * 1
  /*  1 0x80003508 */ lfsu f1,4(r3)
  blr
  .org 0x40 + 8 * 2
  /*  2 0x80003510 */ lfsx f1,r3,r4
  blr
  .org 0x40 + 8 * 3
  /*  3 0x80003518 */ lfsux f1,r3,r4
  blr
  .org 0x40 + 8 * 4
  /*  4 0x80003520 */ lfd f1,0(r3)
  blr
  .org 0x40 + 8 * 5
  /*  5 0x80003528 */ lfdu f1,8(r3)
  blr
  .org 0x40 + 8 * 6
  /*  6 0x80003530 */ lfdx f1,r3,r4
  blr
  .org 0x40 + 8 * 7
  /*  7 0x80003538 */ lfdux f1,r3,r4
  blr
  .org 0x40 + 8 * 8
  /*  8 0x80003540 */ stfs f1,0(r3)
  blr
  .org 0x40 + 8 * 9
  /*  9 0x80003548 */ stfsu f1,4(r3)
  blr
  .org 0x40 + 8 * 10
  /* 10 0x80003550 */ stfsx f1,r3,r4
  blr
  .org 0x40 + 8 * 11
  /* 11 0x80003558 */ stfsux f1,r3,r4
  blr
  .org 0x40 + 8 * 12
  /* 12 0x80003560 */ stfd f1,0(r3)
  blr
  .org 0x40 + 8 * 13
  /* 13 0x80003568 */ stfdu f1,8(r3)
  blr
  .org 0x40 + 8 * 14
  /* 14 0x80003570 */ stfdx f1,r3,r4
  blr
  .org 0x40 + 8 * 15
  /* 15 0x80003578 */ stfdux f1,r3,r4
  blr
  .org 0x40 + 8 * 16
  /* 16 0x80003580 */ fadds f1,f2,f3
  blr
  .org 0x40 + 8 * 17
  /* 17 0x80003588 */ fsubs f1,f2,f3
  blr
  .org 0x40 + 8 * 18
  /* 18 0x80003590 */ fmuls f1,f2,f4
  blr
  .org 0x40 + 8 * 19
  /* 19 0x80003598 */ fdivs f1,f2,f3
  blr
  .org 0x40 + 8 * 20
  /* 20 0x800035A0 */ fadd f1,f2,f3
  blr
  .org 0x40 + 8 * 21
  /* 21 0x800035A8 */ fsub f1,f2,f3
  blr
  .org 0x40 + 8 * 22
  /* 22 0x800035B0 */ fmul f1,f2,f4
  blr
  .org 0x40 + 8 * 23
  /* 23 0x800035B8 */ fdiv f1,f2,f3
  blr
  .org 0x40 + 8 * 24
  /* 24 0x800035C0 */ frsp f1,f3
  blr
  .org 0x40 + 8 * 25
  /* 25 0x800035C8 */ fmadds f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 26
  /* 26 0x800035D0 */ fmsubs f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 27
  /* 27 0x800035D8 */ fnmadds f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 28
  /* 28 0x800035E0 */ fnmsubs f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 29
  /* 29 0x800035E8 */ fmadd f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 30
  /* 30 0x800035F0 */ fmsub f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 31
  /* 31 0x800035F8 */ fctiwz f1,f3
  blr
  .org 0x40 + 8 * 32
  /* 32 0x80003600 */ fres f1,f3
  blr
  .org 0x40 + 8 * 33
  /* 33 0x80003608 */ frsqrte f1,f3
  blr
  .org 0x40 + 8 * 34
  /* 34 0x80003610 */ fcmpu cr2,f2,f3
  blr
  .org 0x40 + 8 * 35
  /* 35 0x80003618 */ fcmpo cr3,f2,f3
  blr
  .org 0x40 + 8 * 36
  /* 36 0x80003620 */ fmr f1,f3
  blr
  .org 0x40 + 8 * 37
  /* 37 0x80003628 */ fneg f1,f3
  blr
  .org 0x40 + 8 * 38
  /* 38 0x80003630 */ fabs f1,f3
  blr
  .org 0x40 + 8 * 39
  /* 39 0x80003638 */ fnabs f1,f3
  blr
  .org 0x40 + 8 * 40
  /* 40 0x80003640 */ fsel f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 41
  /* 41 0x80003648 */ mffs f1
  blr
  .org 0x40 + 8 * 42
  /* 42 0x80003650 */ mtfsf 0xFF,f3
  blr
  .org 0x40 + 8 * 43
  /* 43 0x80003658 */ mtfsb0 29
  blr
  .org 0x40 + 8 * 44
  /* 44 0x80003660 */ mtfsb1 29
  blr
  .org 0x40 + 8 * 45
  /* 45 0x80003668 */ mtfsf 0x01,f3
  blr
  .org 0x40 + 8 * 46
  /* 46 0x80003670 */ fnmadd f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 47
  /* 47 0x80003678 */ fnmsub f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 48
  /* 48 0x80003680 */ fctiw f1,f3
  blr
  .org 0x40 + 8 * 49
  /* 49 0x80003688 */ mtfsb1 7
  blr
  .org 0x40 + 8 * 50
  /* 50 0x80003690 */ mtfsb0 11
  blr
  .org 0x40 + 8 * 51
  /* 51 0x80003698 */ mtfsb1 24
  blr
  .org 0x40 + 8 * 64
  /* 64 0x80003700 */ psq_l f1,0(r3),0,0
  blr
  .org 0x40 + 8 * 65
  /* 65 0x80003708 */ psq_l f1,0(r3),1,0
  blr
  .org 0x40 + 8 * 66
  /* 66 0x80003710 */ psq_lu f1,8(r3),0,1
  blr
  .org 0x40 + 8 * 67
  /* 67 0x80003718 */ psq_lx f1,r3,r4,0,0
  blr
  .org 0x40 + 8 * 68
  /* 68 0x80003720 */ psq_st f1,0(r3),0,0
  blr
  .org 0x40 + 8 * 69
  /* 69 0x80003728 */ psq_stu f1,8(r3),0,1
  blr
  .org 0x40 + 8 * 70
  /* 70 0x80003730 */ psq_stx f1,r3,r4,0,0
  blr
  .org 0x40 + 8 * 71
  /* 71 0x80003738 */ psq_lux f1,r3,r4,0,0
  blr
  .org 0x40 + 8 * 72
  /* 72 0x80003740 */ psq_stux f1,r3,r4,0,0
  blr
  .org 0x40 + 8 * 73
  /* 73 0x80003748 */ ps_mr f1,f3
  blr
  .org 0x40 + 8 * 74
  /* 74 0x80003750 */ ps_neg f1,f3
  blr
  .org 0x40 + 8 * 75
  /* 75 0x80003758 */ ps_merge00 f1,f2,f3
  blr
  .org 0x40 + 8 * 76
  /* 76 0x80003760 */ ps_merge01 f1,f2,f3
  blr
  .org 0x40 + 8 * 77
  /* 77 0x80003768 */ ps_merge10 f1,f2,f3
  blr
  .org 0x40 + 8 * 78
  /* 78 0x80003770 */ ps_merge11 f1,f2,f3
  blr
  .org 0x40 + 8 * 79
  /* 79 0x80003778 */ ps_add f1,f2,f3
  blr
  .org 0x40 + 8 * 80
  /* 80 0x80003780 */ ps_sub f1,f2,f3
  blr
  .org 0x40 + 8 * 81
  /* 81 0x80003788 */ ps_mul f1,f2,f4
  blr
  .org 0x40 + 8 * 82
  /* 82 0x80003790 */ ps_madd f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 83
  /* 83 0x80003798 */ ps_msub f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 84
  /* 84 0x800037A0 */ ps_nmadd f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 85
  /* 85 0x800037A8 */ ps_nmsub f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 86
  /* 86 0x800037B0 */ ps_madds0 f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 87
  /* 87 0x800037B8 */ ps_madds1 f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 88
  /* 88 0x800037C0 */ ps_sum0 f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 89
  /* 89 0x800037C8 */ ps_sum1 f1,f2,f4,f3
  blr
  .org 0x40 + 8 * 90
  /* 90 0x800037D0 */ ps_muls0 f1,f2,f4
  blr
  .org 0x40 + 8 * 91
  /* 91 0x800037D8 */ ps_muls1 f1,f2,f4
  blr
  .org 0x40 + 8 * 92
  /* 92 0x800037E0 */ ps_rsqrte f1,f3
  blr
  .org 0x40 + 8 * 93
  /* 93 0x800037E8 */ ps_merge00 f2,f3,f2
  blr
  .org 0x40 + 8 * 94
  /* 94 0x800037F0 */ ps_merge10 f9,f4,f4
  blr
  .org 0x40 + 8 * 95
  /* 95 0x800037F8 */ ps_merge01 f2,f2,f3
  blr
  .org 0x40 + 8 * 96
  /* 96 0x80003800 */ ps_neg f3,f3
  blr
  .org 0x40 + 8 * 97
  /* 97 0x80003808 */ ps_rsqrte f3,f3
  blr
  .org 0x40 + 8 * 98
  /* 98 0x80003810 */ ps_merge11 f3,f2,f3
  blr
