// Helpers for expanding the member rows of IHttpCompMembers.def: the automation type of a row's
// C type, and a method's C++ parameter list. Macros only; constant, any thread.
#pragma once

#include "platform/automation/Automation.h"

// The automation type a row's type token stands for (LONG and INT are one C++ type here, so
// the token tells VT_I4 from VT_INT).
#define HTTPCOMP_VT(Type) HTTPCOMP_VT_##Type
#define HTTPCOMP_VT_BSTR VT_BSTR
#define HTTPCOMP_VT_LONG VT_I4
#define HTTPCOMP_VT_INT VT_INT
#define HTTPCOMP_VT_VARIANT VT_VARIANT

// HTTPCOMP_FOR_EACH(F, (A, B), (C, D), ...) is F(A, B) F(C, D) ...: one to eight pairs.
#define HTTPCOMP_FOR_EACH(F, ...)                                                              \
  HTTPCOMP_FOR_EACH_PICK(__VA_ARGS__, HTTPCOMP_FOR_EACH_8, HTTPCOMP_FOR_EACH_7,                 \
                         HTTPCOMP_FOR_EACH_6, HTTPCOMP_FOR_EACH_5, HTTPCOMP_FOR_EACH_4,         \
                         HTTPCOMP_FOR_EACH_3, HTTPCOMP_FOR_EACH_2, HTTPCOMP_FOR_EACH_1)         \
  (F, __VA_ARGS__)
#define HTTPCOMP_FOR_EACH_PICK(_1, _2, _3, _4, _5, _6, _7, _8, Chosen, ...) Chosen
#define HTTPCOMP_FOR_EACH_1(F, Pair) F Pair
#define HTTPCOMP_FOR_EACH_2(F, Pair, ...) F Pair HTTPCOMP_FOR_EACH_1(F, __VA_ARGS__)
#define HTTPCOMP_FOR_EACH_3(F, Pair, ...) F Pair HTTPCOMP_FOR_EACH_2(F, __VA_ARGS__)
#define HTTPCOMP_FOR_EACH_4(F, Pair, ...) F Pair HTTPCOMP_FOR_EACH_3(F, __VA_ARGS__)
#define HTTPCOMP_FOR_EACH_5(F, Pair, ...) F Pair HTTPCOMP_FOR_EACH_4(F, __VA_ARGS__)
#define HTTPCOMP_FOR_EACH_6(F, Pair, ...) F Pair HTTPCOMP_FOR_EACH_5(F, __VA_ARGS__)
#define HTTPCOMP_FOR_EACH_7(F, Pair, ...) F Pair HTTPCOMP_FOR_EACH_6(F, __VA_ARGS__)
#define HTTPCOMP_FOR_EACH_8(F, Pair, ...) F Pair HTTPCOMP_FOR_EACH_7(F, __VA_ARGS__)

// A method row's C++ parameter list: each input by value, then the retval as an out pointer.
#define HTTPCOMP_PARAMETERS(Retval, ...) \
  HTTPCOMP_FOR_EACH(HTTPCOMP_INPUT_PARAMETER, __VA_ARGS__) HTTPCOMP_RETVAL_PARAMETER Retval
#define HTTPCOMP_INPUT_PARAMETER(Type, Name) Type Name,
#define HTTPCOMP_RETVAL_PARAMETER(Type, Name) Type* Name
