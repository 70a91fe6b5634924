// The processor check driven with faked CPUID words, and once with this
// machine's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_check.hpp"

namespace {

// Feature flags as the processor manuals place them.
struct flag {
  // Spelled as the refusal message spells it, since the tests append it to the expected text.
  const char *name;
  // A pointer to member picks the register word, so one pair of helpers can flip a bit in any of
  // them.
  uint32_t cpu_features::*word;
  int bit;
};

// These three stay out of the lists below because losing one is not reported under its name: SSSE3
// and POPCNT have messages of their own, and a missing OSXSAVE shows up as AVX state that is not
// saved.
const flag ssse3{"SSSE3", &cpu_features::leaf1_ecx, 9};
const flag popcnt{"POPCNT", &cpu_features::leaf1_ecx, 23};
const flag osxsave{"OSXSAVE", &cpu_features::leaf1_ecx, 27};

// The rest of each target, in the order the message names them.
const std::vector<flag> nehalem_rest = {
    {"SSE4.1", &cpu_features::leaf1_ecx, 19},
    {"SSE4.2", &cpu_features::leaf1_ecx, 20},
};
// Order matters twice: the expected messages follow it, and a test below picks AVX2 by its index
// 3.
const std::vector<flag> haswell_rest = {
    {"SSE4.1", &cpu_features::leaf1_ecx, 19}, {"SSE4.2", &cpu_features::leaf1_ecx, 20},
    {"AVX", &cpu_features::leaf1_ecx, 28},    {"AVX2", &cpu_features::leaf7_ebx, 5},
    {"BMI1", &cpu_features::leaf7_ebx, 3},    {"BMI2", &cpu_features::leaf7_ebx, 8},
    {"FMA", &cpu_features::leaf1_ecx, 12},    {"LZCNT", &cpu_features::ext1_ecx, 5},
    {"MOVBE", &cpu_features::leaf1_ecx, 22},  {"F16C", &cpu_features::leaf1_ecx, 29},
};

// The shifted one is unsigned, so bit 31 would be valid too. For SSE4.1 the mask is 1 << 19, or
// 0x80000.
void set(cpu_features &c, const flag &f) { c.*f.word |= 1u << f.bit; }
void clear(cpu_features &c, const flag &f) { c.*f.word &= ~(1u << f.bit); }

// A Haswell-class processor whose OS saves the x87, SSE and AVX state.
cpu_features complete() {
  // Zeroed first, so a feature is present only if set here. The nehalem list is contained in the
  // haswell one, which makes the result complete for both targets.
  cpu_features c{};
  c.max_leaf = 0xd;
  for (const flag &f : {ssse3, popcnt, osxsave}) set(c, f);
  for (const flag &f : haswell_rest) set(c, f);
  c.xcr0 = 7;
  return c;
}

const std::string lacks = "This processor lacks instructions that this build needs: ";
const std::string sse3_message = "This programm require sse3 instructions set !";
const std::string popcnt_message = "This programm require popcount instruction !";

// The message is compared in full on acceptance as well, where status 0 goes with an empty string.
void expect_verdict(const cpu_features &c, isa_target t, int status, const std::string &message) {
  cpu_verdict v = check_processor(c, t);
  EXPECT_EQ(v.status, status);
  EXPECT_EQ(v.message, message);
}

const isa_target both[] = {isa_target::nehalem, isa_target::haswell};

TEST(CpuCheck, LeafZeroOnly) {
  cpu_features only_leaf0{};
  cpu_features stale = complete();  // words beyond leaf 0 are not to be trusted
  stale.max_leaf = 0;
  for (isa_target t : both) {
    expect_verdict(only_leaf0, t, 1, "Unable to determine the processor type !");
    expect_verdict(stale, t, 1, "Unable to determine the processor type !");
  }
}

TEST(CpuCheck, NoSsse3WhateverPopcntSays) {
  for (isa_target t : both) {
    cpu_features c = complete();
    clear(c, ssse3);
    expect_verdict(c, t, 1, sse3_message);
    clear(c, popcnt);
    // With both features gone the message is still the SSSE3 one, which pins the order of the two
    // checks.
    expect_verdict(c, t, 1, sse3_message);
  }
}

TEST(CpuCheck, NoPopcnt) {
  for (isa_target t : both) {
    cpu_features c = complete();
    clear(c, popcnt);
    expect_verdict(c, t, 1, popcnt_message);
  }
}

TEST(CpuCheck, EachMissingFeatureOfTheTargetIsNamed) {
  struct {
    isa_target target;
    const std::vector<flag> &rest;
  } targets[] = {{isa_target::nehalem, nehalem_rest}, {isa_target::haswell, haswell_rest}};
  for (const auto &t : targets)
    for (const flag &f : t.rest) {
      SCOPED_TRACE(f.name);
      cpu_features c = complete();
      // Clearing AVX alone leaves OSXSAVE and xcr0 intact, so the message must name AVX without
      // the operating system part.
      clear(c, f);
      expect_verdict(c, t.target, 1, lacks + f.name);
    }
}

TEST(CpuCheck, AllMissingFeaturesAreNamedInOneLine) {
  cpu_features c = complete();
  for (const flag &f : haswell_rest) clear(c, f);
  // The haswell features are missing too, but a nehalem build must name only the two it needs.
  expect_verdict(c, isa_target::nehalem, 1, lacks + "SSE4.1, SSE4.2");
  expect_verdict(c, isa_target::haswell, 1,
                 lacks + "SSE4.1, SSE4.2, AVX, AVX2, BMI1, BMI2, FMA, LZCNT, MOVBE, F16C");
}

TEST(CpuCheck, AvxStateNotSavedByTheOs) {
  const std::string message = lacks + "AVX state saving by the operating system";
  struct {
    const char *name;
    bool osxsave;
    uint64_t xcr0;
  } cases[] = {{"SSE state only", true, 3}, {"AVX state only", true, 5}, {"x87 only", true, 1},
               {"no OSXSAVE", false, 7}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    cpu_features c = complete();
    if (!k.osxsave) clear(c, osxsave);
    c.xcr0 = k.xcr0;
    expect_verdict(c, isa_target::haswell, 1, message);
    // The nehalem target uses no AVX, so the same words are accepted.
    expect_verdict(c, isa_target::nehalem, 0, "");
  }
  // Missing instructions and missing state saving share one line, the state saving last.
  cpu_features c = complete();
  clear(c, haswell_rest[3]);  // AVX2
  c.xcr0 = 3;
  expect_verdict(c, isa_target::haswell, 1, lacks + "AVX2, AVX state saving by the operating system");
}

TEST(CpuCheck, NehalemClassProcessorRunsOnlyTheNehalemBuilds) {
  // OSXSAVE and xcr0 stay zero, which must not hinder the nehalem target.
  cpu_features c{};
  c.max_leaf = 0xb;
  for (const flag &f : {ssse3, popcnt}) set(c, f);
  for (const flag &f : nehalem_rest) set(c, f);
  expect_verdict(c, isa_target::nehalem, 0, "");
  EXPECT_EQ(check_processor(c, isa_target::haswell).status, 1);
}

TEST(CpuCheck, CompleteProcessorAccepted) {
  for (isa_target t : both) expect_verdict(complete(), t, 0, "");
}

TEST(CpuCheck, ThisMachineRunsEveryBuild) {
  // Reads the real processor, so this test fails on a machine without the haswell features. Leaf 7
  // must exist because AVX2, BMI1 and BMI2 are reported there.
  cpu_features c = read_cpu_features();
  EXPECT_GE(c.max_leaf, 7u);
  for (isa_target t : both) expect_verdict(c, t, 0, "");
}

}  // namespace
