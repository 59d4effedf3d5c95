// The loop that every kernel runs: its lines read a step at a time, and each step's lines stored
// one step after they are read, so that one step's reading and the step before's formatting, each
// a long chain of dependent instructions, run side by side. Where a step cannot take its lines,
// they go one at a time for a stretch of the output's room. Each kernel's file includes this (once,
// so no include guard) inside its own unnamed namespace, after defining GRAYCONV_LANES and
// GRAYCONV_LANES_LOOP (see lanes.h), and instantiates it with the kernel's steps `K`:
//
//   Step, kLines                  a step's values, and the lines it reads
//   ReadStep(line, step)          where the line after a step's lines starts, the step read into
//                                 `step`; null where the lines from `line` are not read a step at
//                                 a time
//   TransformStep(step, mode)     converts them in place
//   StoreStep(out, step)          stores them, each line in kLineRoom bytes; returns where they end
//   OneAtATime(line, out, out_end, mode)  the kernel that takes the lines that no step reads:
//   another
//                                 one, or ConvertOneAtATime<K>, with One, ReadOne, TransformOne and
//                                 StoreOne for a line read alone
//   BeforeOneAtATime()            what the registers need before that kernel runs
//   Stretches                     the room that kernel is given: OneLineStretches or
//                                 DoublingStretches
//   kFirstStretchOneAtATime       whether each call takes its first lines that way before it tries
//                                 a step

// The one-at-a-time kernel takes one line, and a step is tried again at the next.
struct OneLineStretches {
  static constexpr std::ptrdiff_t kShortest = kLineRoom;
  static constexpr std::ptrdiff_t kLongest = kLineRoom;
};

// The room starts at 16 lines and doubles, up to 4096, each time lines are not read a step at a
// time again right after a stretch: a file of lines that no step reads (decimal and hexadecimal
// lines mixed, long lines) pays for a try only now and then.
struct DoublingStretches {
  static constexpr std::ptrdiff_t kShortest = 16 * kLineRoom;
  static constexpr std::ptrdiff_t kLongest = 4096 * kLineRoom;
};

// Lines one at a time, while the room holds one: each read by K::ReadOne, which gives where the
// next starts or null where the general way must read it.
template <typename K>
[[GRAYCONV_LANES_LOOP]] PlainRun ConvertOneAtATime(const char* line, char* out,
                                                   const char* const out_end, ConvertMode mode) {
  typename K::One one;
  for (const char* next; out_end - out >= kLineRoom && (next = K::ReadOne(line, one)) != nullptr;
       line = next) {
    K::TransformOne(one, mode);
    out = K::StoreOne(out, one);
  }
  return {line, out};
}

// Where lines are not read a step at a time, the one-at-a-time kernel goes on from `at` for a
// stretch of output room, or to the end of the room, and moves `at` on; the stretch doubles for
// the next time. True where it stopped as it stops: at a line that the general way must read,
// with room for a line left, or at the end of the room.
template <typename K>
[[GRAYCONV_LANES]] inline bool ConvertStretch(PlainRun& at, const char* const out_end,
                                              std::ptrdiff_t& stretch, ConvertMode mode) {
  K::BeforeOneAtATime();
  const char* const stretch_end = out_end - at.out > stretch ? at.out + stretch : out_end;
  stretch = std::min(2 * stretch, K::Stretches::kLongest);
  at = K::OneAtATime(at.line, at.out, stretch_end, mode);
  return stretch_end == out_end || stretch_end - at.out >= kLineRoom;
}

// A step at a time while the room holds the step before's lines and this one's, then a stretch
// one line at a time. The two are written as a loop within a loop, not as one loop that goes on
// or turns aside, so that the compiler keeps the step's loop to itself; and not inlined, so that
// a call's first stretch stays out of it.
template <typename K>
[[GRAYCONV_LANES_LOOP]] PlainRun ConvertStepsAtATime(const char* line, char* out,
                                                     const char* const out_end, ConvertMode mode) {
  std::ptrdiff_t stretch = K::Stretches::kShortest;
  for (;;) {
    bool pending = false;  // a step read the time before, not yet stored; its room is kept
    typename K::Step pending_step{};
    typename K::Step step;
    for (const char* next;
         out_end - out >= 2 * K::kLines * kLineRoom && (next = K::ReadStep(line, step)) != nullptr;
         line = next) {
      if (pending) out = K::StoreStep(out, pending_step);
      pending = true;
      K::TransformStep(step, mode);
      pending_step = step;
      stretch = K::Stretches::kShortest;
    }
    if (pending) out = K::StoreStep(out, pending_step);
    PlainRun at{line, out};
    if (ConvertStretch<K>(at, out_end, stretch, mode)) return at;
    line = at.line;
    out = at.out;
  }
}

// The kernel: a step at a time from its first line on, or, by K's choice, its first lines one at
// a time, as for a stretch, and only then a step at a time.
template <typename K>
inline PlainRun ConvertInSteps(const char* line, char* out, const char* const out_end,
                               ConvertMode mode) {
  if constexpr (K::kFirstStretchOneAtATime) {
    constexpr std::ptrdiff_t kFirst = K::Stretches::kShortest;
    const char* const first_end = out_end - out > kFirst ? out + kFirst : out_end;
    const PlainRun run = K::OneAtATime(line, out, first_end, mode);
    if (first_end == out_end || first_end - run.out >= kLineRoom) return run;
    line = run.line;
    out = run.out;
  }
  return ConvertStepsAtATime<K>(line, out, out_end, mode);
}
