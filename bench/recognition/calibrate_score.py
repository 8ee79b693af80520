#!/usr/bin/env python3
"""Calibration of the pronunciation score from the survey's takes.

    score_survey --takes takes.tsv && calibrate_score.py takes.tsv
    calibrate_score.py --judge takes.tsv

--judge: the figures the survey reports for all takes of each group, as the
score would give them with the calibration printed from these takes (the
table, the midpoint and the difficulty-1 threshold): so that a change of the
phone score can be judged on the held-out voices and on another synthesiser's
voices before its table is put in.
They match the survey's own to within the rounding of the phones' ratios in
the takes file (a tenth of a point).

Calibrates on the takes of the development voices only (the others are for
judging the result) and prints the table of speech/score_calibration.cpp:
each phone's mean and spread of log ratio in takes of the right word, the
soft minimum's sharpness and the map to 0..1 (a phone's verdict, the fifth
field of its entry in the takes file, adds to its score: train_verdict.py),
chosen so that takes of the right word score high and the other word of a
minimal pair or an unrelated word below one half. Deterministic: the same
takes give the same table.
"""
import collections
import math
import statistics
import sys

PRIOR_TAKES = 10  # a rare phone's figures lean on all phones' by this many takes
# The right word's median take scores at least this: the midpoint is chosen
# among those that leave it so. High enough that voices not calibrated on
# keep a high median too (theirs sits about seven points below), and that a
# right take in loud noise stays above one half.
RIGHT_MEDIAN_CONFIDENCE = 0.95
# Width of the logistic (spreads) above the midpoint, twice that below it:
# steeper, and a small change of the take (more silence, another level)
# would move the score by much.
WIDTH_ABOVE = 0.3
# With dictation competing, takes of an unrelated word that stand as the
# prompt: at most this share of them. Low, because the other word of a
# minimal pair scores much higher than an unrelated one and stands far more
# often, and because voices not calibrated on let about twice as many stand.
OTHER_WORD_KEPT = 0.02
# Soft minimums over a word's phones sharp enough that one clearly wrong
# sound pulls its word down, and a sharper one over the phrase's words (per
# spread).
SHARPNESS = (0.5, 0.75, 1, 1.5)
WORD_SHARPNESS = 4
# A phone that holds more than e^OVERLONG_ALLOWANCE times its usual frames
# at the take's rate (the median of the other phones' lengths against their
# usual ones, each no shorter than usual) loses OVERLONG_WEIGHT spreads per unit
# of the log of the excess: a shorter prompt laid over a longer word gives the
# rest of the word to one phone. In all but about 4 % of the development
# voices' takes of the right word (slow speech and drawn-out last sounds
# among them) every phone stays within e times its usual length at the
# take's rate.
OVERLONG_ALLOWANCE = 1.0
OVERLONG_WEIGHT = 4


HEADER = """// The pronunciation score's calibration, printed by
// bench/recognition/calibrate_score.py from the survey's takes of the
// development voices ({takes} takes).
#include "speech/score_calibration.h"

namespace speech {{
namespace {{
"""


def phones_of(column):
    phones = []
    for item in filter(None, column.split(',')):
        fields = item.split(':')
        verdict = float(fields[4]) if len(fields) > 4 else 0.0
        phones.append((fields[0], int(fields[1]), float(fields[2]), int(fields[3]), verdict))
    return phones


# The takes file's sources, by number; only the first is calibrated on.
SOURCES = ('development', 'held-out', 'other synthesiser')


def load(path, source=0):
    """The takes of one source: the development voices' unless told."""
    takes = []
    for line in open(path, encoding='utf-8'):
        f = line.rstrip('\n').split('\t')
        if len(f) < 17 or f[4] != str(source):
            continue
        takes.append({'pair': f[3] == '1', 'right': phones_of(f[15]), 'wrong': phones_of(f[16])})
    return takes


def phone_fits(takes):
    ratios = collections.defaultdict(list)
    for take in takes:
        for phone, _, ratio, _, _ in take['right']:
            ratios[phone].append(ratio)
    every = [r for values in ratios.values() for r in values]
    mean, spread = statistics.fmean(every), statistics.pstdev(every)
    fits = {}
    for phone, values in sorted(ratios.items()):
        n = len(values)
        m = (sum(values) + PRIOR_TAKES * mean) / (n + PRIOR_TAKES)
        var = (sum((v - m) ** 2 for v in values) + PRIOR_TAKES * spread ** 2) / (n + PRIOR_TAKES)
        fits[phone] = (m, math.sqrt(var))
    return fits, (mean, spread)


def ends_word(phones):
    return [i + 1 == len(phones) or phones[i + 1][1] != phones[i][1] for i in range(len(phones))]


def usual_lengths(takes):
    """Each phone's usual frames in takes of the right word (the geometric
    mean), within a word and at its end (a rare one leans on the phone's
    figure in both places, that on all phones'), and all phones' usual
    frames."""
    logs = collections.defaultdict(list)
    for take in takes:
        for (phone, _, _, frames, _), last in zip(take['right'], ends_word(take['right'])):
            logs[(phone, last)].append(math.log(frames))
    every = statistics.fmean([v for values in logs.values() for v in values])
    by_phone = collections.defaultdict(list)
    for (phone, _), values in logs.items():
        by_phone[phone] += values
    lengths = {}
    for phone, values in by_phone.items():
        mean = (sum(values) + PRIOR_TAKES * every) / (len(values) + PRIOR_TAKES)
        for last in (False, True):
            at = logs.get((phone, last), [])
            lengths[(phone, last)] = math.exp((sum(at) + PRIOR_TAKES * mean) /
                                              (len(at) + PRIOR_TAKES))
    return lengths, math.exp(every)


def overlong(phones, lengths, every):
    """What each phone loses for holding far more frames than it takes at
    the take's rate (as speech/phone_score.cpp has it)."""
    logs = [math.log(max(frames, 1) / lengths.get((phone, last), every))
            for (phone, _, _, frames, _), last in zip(phones, ends_word(phones))]
    if len(logs) < 2:
        return [0.0] * len(logs)
    lost = []
    for i, length in enumerate(logs):
        rate = statistics.median(max(0.0, v) for v in logs[:i] + logs[i + 1:])
        lost.append(OVERLONG_WEIGHT * max(0.0, length - rate - OVERLONG_ALLOWANCE))
    return lost


def soft_min(values, sharpness):
    low = min(values)
    total = sum(math.exp(-sharpness * (v - low)) for v in values)
    return low - math.log(total / len(values)) / sharpness


def phrase_score(phones, fits, other, lengths, sharpness):
    words = collections.defaultdict(list)
    lost = overlong(phones, *lengths)
    for (phone, word, ratio, _, verdict), too_long in zip(phones, lost):
        mean, spread = fits.get(phone, other)
        words[word].append((ratio - mean) / spread + verdict - too_long)
    if not words:
        return -math.inf
    return soft_min([soft_min(v, sharpness) for v in words.values()], WORD_SHARPNESS)


def quantile(values, q):
    values = sorted(values)
    return values[int(q * (len(values) - 1))]


def confidence(score, mid):
    offset = score - mid
    return 1 / (1 + math.exp(-offset / (WIDTH_ABOVE if offset >= 0 else 2 * WIDTH_ABOVE)))


def choose(takes, fits, other, lengths):
    """The sharpness and the midpoint that best put right takes above it and
    wrong ones below, pairs and words alike, the right word's takes scoring
    high."""
    best = None
    for sharpness in SHARPNESS:
        scored = [(t['pair'], phrase_score(t['right'], fits, other, lengths, sharpness),
                   phrase_score(t['wrong'], fits, other, lengths, sharpness)) for t in takes]
        every = sorted(s for _, r, w in scored for s in (r, w) if math.isfinite(s))
        for i in range(1, 200):
            mid = quantile(every, i / 200)
            if confidence(quantile([r for _, r, _ in scored], 0.5), mid) < RIGHT_MEDIAN_CONFIDENCE:
                continue
            rate = 0
            for pair in (True, False):
                group = [(r, w) for p, r, w in scored if p == pair]
                rate += sum(r >= mid for r, _ in group) / len(group)
                rate -= sum(w >= mid for _, w in group) / len(group)
                if pair:  # told apart: right above wrong, wrong below the midpoint
                    rate += sum(r > w and w < mid for r, w in group) / len(group)
            if best is None or rate > best[0]:
                best = (rate, sharpness, mid, scored)
    return best[1:]


def threshold(scored, mid):
    """The difficulty-1 threshold: at most the share OTHER_WORD_KEPT of the
    unrelated words' takes stand. It lies halfway between the highest of them
    that falls and the lowest that stands, so that a take a hair from one of
    them (another level, a little more silence) is judged as it is."""
    others = sorted(confidence(w, mid) for p, _, w in scored if not p)
    standing = int(OTHER_WORD_KEPT * len(others))
    falls = others[len(others) - standing - 1]
    return (falls + others[-standing]) / 2 if standing else falls + 1e-3


def auc(right, wrong):
    """Probability that a right take scores above a wrong one, ties half."""
    wins = sum(1.0 if r > w else 0.5 if r == w else 0.0 for r in right for w in wrong)
    return wins / (len(right) * len(wrong))


def figures(takes, fits, other, lengths, sharpness, mid, competing):
    """As the survey reports them: scores 0..100 as the host sees them."""
    def scores(phones):
        score = phrase_score(phones, fits, other, lengths, sharpness)
        return confidence(score, mid) if math.isfinite(score) else 0.0
    rows = [(t['pair'], scores(t['right']), scores(t['wrong'])) for t in takes]
    pairs = [(int(100 * r), int(100 * w)) for p, r, w in rows if p]
    words = [(int(100 * r), int(100 * w)) for p, r, w in rows if not p]
    right = [int(100 * r) for _, r, _ in rows]
    return {
        'right p10': quantile(right, 0.1),
        'right median': quantile(right, 0.5),
        'told apart %': 100 * sum(r > w and w < 50 for r, w in pairs) / len(pairs),
        'AUC pairs': auc([r for r, _ in pairs], [w for _, w in pairs]),
        'AUC words': auc([r for r, _ in words], [w for _, w in words]),
        'd1 right %': 100 * sum(r >= competing for _, r, _ in rows) / len(rows),
        'd1 false pairs %': 100 * sum(w >= competing for p, _, w in rows if p) / len(pairs),
        'd1 false words %': 100 * sum(w >= competing for p, _, w in rows if not p) / len(words),
    }


def judge(path):
    takes = load(path)
    fits, other = phone_fits(takes)
    lengths = usual_lengths(takes)
    sharpness, mid, scored = choose(takes, fits, other, lengths)
    competing = threshold(scored, mid)
    print(f'sharpness {sharpness}, midpoint {mid:.3f}, difficulty-1 threshold {competing:.3f}')
    for source, name in enumerate(SOURCES):
        group = takes if source == 0 else load(path, source)
        if group:
            shown = figures(group, fits, other, lengths, sharpness, mid, competing)
            print(name + ': ' + ', '.join(f'{k} {v:.3f}' if k.startswith('AUC') else
                                          f'{k} {v:.1f}' for k, v in shown.items()))


def main():
    if sys.argv[1] == '--judge':
        judge(sys.argv[2])
        return
    takes = load(sys.argv[1])
    fits, (mean, spread) = phone_fits(takes)
    lengths = usual_lengths(takes)
    sharpness, mid, scored = choose(takes, fits, (mean, spread), lengths)
    competing = threshold(scored, mid)
    above, below = WIDTH_ABOVE, 2 * WIDTH_ABOVE
    print(HEADER.format(takes=len(takes)))
    print('constexpr PhoneFit kPhoneFits[] = {')
    frames, every = lengths
    for phone, (m, sd) in fits.items():
        print(f'    {{"{phone}", {m:.3f}, {sd:.3f}, {frames[(phone, False)]:.2f}, '
              f'{frames[(phone, True)]:.2f}}},')
    print('};')
    print()
    print('constexpr ScoreCalibration kCalibration{')
    print('    .phones = kPhoneFits,')
    print(f'    .otherPhone = {{"", {mean:.3f}, {spread:.3f}, {every:.2f}, {every:.2f}}},')
    print(f'    .phoneSoftMinSharpness = {sharpness},')
    print(f'    .wordSoftMinSharpness = {WORD_SHARPNESS},')
    print(f'    .midpoint = {mid:.3f},')
    print(f'    .widthBelow = {below:.3f},')
    print(f'    .widthAbove = {above:.3f},')
    print(f'    .overlongAllowance = {OVERLONG_ALLOWANCE:.3f},')
    print(f'    .overlongWeight = {OVERLONG_WEIGHT:.3f},')
    print(f'    .competingConfidence = {competing:.3f}f,')
    print('};')
    print()
    print('}  // namespace')
    print()
    print('const ScoreCalibration& Calibration() { return kCalibration; }')
    print()
    print('}  // namespace speech')

if __name__ == '__main__':
    main()
