#!/usr/bin/env python3
"""Training of the phones' verdict from the survey's contests.

    score_survey --contests contests.tsv
    train_verdict.py contests.tsv > speech/phone_verdict_weights.cpp
    train_verdict.py --judge contests.tsv
    train_verdict.py --held-out-pairs contests.tsv
    train_verdict.py --cross-validate contests.tsv

Each phone of a take is measured against every phone fitted over its frames
(nats per frame, positive where its own model fits better). The verdict
weighs how far each competitor beats it, besides the phone's log ratio
against the best phone in the spreads of its fit in takes of the right word
(the score's own): a logistic classifier of the phone as said right or
wrong, a shared weight per competitor and a phone's own weight per
competitor, both shrunk toward none, the phone's own much more.

Phones of takes of the right word are said right. In a take of the other
word of a minimal pair (or of another word or phrase), the prompt's phones
that the said word's do not match (the two aligned by the fewest edits) are
said wrong; where the said word has a phone more, the prompt's phone before
it, which takes its frames. Trained on the development voices only.

The weights are printed as the table of speech/phone_verdict_weights.cpp, in
the spreads of the phone's own score, so that the verdict adds to it.
--judge: the figures of calibrate_score.py --judge with the verdict (trained
and calibrated on the development voices) and without it.
--held-out-pairs: trained without half of the minimal pairs (every other
one), judged on those pairs alone, with and without the verdict.
--cross-validate: each development voice judged by a verdict trained on the
other development voices, the figures averaged over them.
Deterministic: the same contests give the same table.
"""
import collections
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calibrate_score as cal  # noqa: E402

# Shrinkage toward none (per thousand units of the phones' summed weight in
# training) of the shared weights and, ten times more, of a phone's own.
SHARED_PENALTY = 0.3
OWN_PENALTY = 3.0
# The wrong phones weigh as much as this share of the right ones in all.
WRONG_SHARE = 0.5
# The verdict joins the score at this share of what the classifier makes of
# it: trained on five development voices and judged on the sixth, the full
# verdict tells pairs apart a little better but costs the right word's
# lowest takes and more (p10 31.7 -> 25.0; at this share 31.3).
VERDICT_SHARE = 0.5

HEADER = """// The phones' verdict, printed by bench/recognition/train_verdict.py from
// the survey's contests of the development voices ({right} phones said
// right, {wrong} said wrong).
#include "speech/phone_verdict.h"

namespace speech {{
namespace {{

constexpr ContestWeight kWeights[] = {{"""

FOOTER = """}};

}}  // namespace

std::span<const ContestWeight> ContestWeights() {{ return kWeights; }}

}}  // namespace speech"""


def load(path):
    """Takes by number: what was said, its pair, its source and the phones
    judged against the prompt it was said for and against the other."""
    takes = {}
    for line in open(path, encoding='utf-8'):
        f = line.rstrip('\n').split('\t')
        take = takes.setdefault(int(f[0]), {'said': f[1], 'contrast': f[4], 'source': int(f[5]),
                                             'voice': f[6], 'right': [], 'wrong': []})
        if f[3] == '0':
            take['other'] = f[2]
        contests = {}
        for item in filter(None, f[11].split(';')):
            name, value = item.split('=')
            contests[name] = float(value)
        take['right' if f[3] == '1' else 'wrong'].append(
            {'phone': f[8], 'word': int(f[9]), 'frames': int(f[10]), 'contests': contests})
    return takes


def said_wrong(prompt, said):
    """Indices of the prompt's phones that the said phones do not match."""
    n, m = len(prompt), len(said)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (prompt[i - 1] != said[j - 1]))
    wrong, i, j = set(), n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (prompt[i - 1] != said[j - 1]):
            if prompt[i - 1] != said[j - 1]:
                wrong.add(i - 1)
            i, j = i - 1, j - 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            wrong.add(i - 1)
            i -= 1
        else:
            wrong.add(max(i - 1, 0))  # a said phone more: the prompt's beside it
            j -= 1
    return wrong


def ratio_of(phone):
    """The log ratio against the best phone, as the score has it."""
    return min(0.0, min(phone['contests'].values(), default=0.0))


def labelled(takes, fits, other, keep):
    """(phone, z, contests, said right) of the takes kept."""
    rows = []
    for number, take in sorted(takes.items()):
        if take['source'] != 0 or not keep(take):
            continue
        for phone in take['right']:
            rows.append((phone, 1))
        if take['wrong']:
            symbols = [p['phone'] for p in take['wrong']]
            for i in sorted(said_wrong(symbols, [p['phone'] for p in take['right']])):
                rows.append((take['wrong'][i], 0))
    out = []
    for phone, label in rows:
        mean, spread = fits.get(phone['phone'], other)
        out.append((phone['phone'], (ratio_of(phone) - mean) / spread, phone['contests'], label))
    return out


def train(rows):
    """Shared and per-phone weights per competitor, in the spreads of the
    phone's score: {(phone or '', competitor): weight}."""
    competitors = sorted({c for _, _, contests, _ in rows for c in contests})
    phones = sorted({p for p, _, _, _ in rows})
    at = {c: k for k, c in enumerate(competitors)}
    nc, npn = len(competitors), len(phones)
    lost = np.zeros((len(rows), nc))
    for r, (_, _, contests, _) in enumerate(rows):
        for c, v in contests.items():
            lost[r, at[c]] = min(v, 0.0)
    z = np.array([row[1] for row in rows])
    y = np.array([row[3] for row in rows], dtype=float)
    which = np.array([phones.index(row[0]) for row in rows])
    shared = np.column_stack([np.ones(len(rows)), z, lost])
    owned = lost
    ns, no = shared.shape[1], owned.shape[1]
    members = [np.flatnonzero(which == k) for k in range(npn)]
    weight = np.where(y == 1, 1.0, WRONG_SHARE * (y == 1).sum() / max((y == 0).sum(), 1))
    strength = weight.sum() / 1000
    penalty = np.concatenate([[0, 0], np.full(nc, SHARED_PENALTY),
                              np.full(npn * nc, OWN_PENALTY)]) * strength

    def own(k):
        return slice(ns + k * no, ns + (k + 1) * no)

    def fitted(penalty):
        """Newton's method; a phone's own weights touch its rows alone, so
        the Hessian is built block by block."""
        beta = np.zeros(ns + npn * no)
        for _ in range(50):
            logit = shared @ beta[:ns]
            for k, rows_k in enumerate(members):
                logit[rows_k] += owned[rows_k] @ beta[own(k)]
            p = 1 / (1 + np.exp(-logit))
            residual, curvature = weight * (p - y), weight * p * (1 - p)
            gradient = penalty * beta
            gradient[:ns] += shared.T @ residual
            hessian = np.diag(penalty + 1e-9)
            hessian[:ns, :ns] += (shared * curvature[:, None]).T @ shared
            for k, rows_k in enumerate(members):
                block = owned[rows_k] * curvature[rows_k, None]
                gradient[own(k)] += owned[rows_k].T @ residual[rows_k]
                hessian[own(k), own(k)] += block.T @ owned[rows_k]
                cross = shared[rows_k].T @ block
                hessian[:ns, own(k)] += cross
                hessian[own(k), :ns] += cross.T
            step = np.linalg.solve(hessian, gradient)
            beta -= step
            if np.abs(step).max() < 1e-6:
                break
        return beta

    beta = fitted(penalty)
    scale = beta[1]  # in the spreads of the phone's own score
    weights = {}
    for k, c in enumerate(competitors):
        weights[('', c)] = beta[2 + k] / scale
        for j, phone in enumerate(phones):
            weights[(phone, c)] = beta[own(j)][k] / scale
    return {key: VERDICT_SHARE * w for key, w in weights.items()
            if abs(VERDICT_SHARE * w) >= 0.0005}


def verdict(phone, weights):
    total = 0.0
    for c, v in phone['contests'].items():
        if v < 0:
            total += (weights.get(('', c), 0.0) + weights.get((phone['phone'], c), 0.0)) * v
    return total


def scored(take, weights, key):
    """The take's phones against a prompt as calibrate_score.py reads them."""
    return [(p['phone'], p['word'], ratio_of(p), p['frames'], verdict(p, weights) if weights else 0)
            for p in take[key]]


def as_judged(takes, weights, source, keep=lambda take: True):
    return [{'pair': bool(t['contrast']), 'right': scored(t, weights, 'right'),
             'wrong': scored(t, weights, 'wrong')}
            for _, t in sorted(takes.items()) if t['source'] == source and keep(t) and t['wrong']]


def judged(takes, weights, keep=lambda take: True):
    """Calibrated on the development voices' takes, figures per source."""
    dev = as_judged(takes, weights, 0)
    fits, other = cal.phone_fits(dev)
    lengths = cal.usual_lengths(dev)
    sharpness, mid, scored_takes = cal.choose(dev, fits, other, lengths)
    competing = cal.threshold(scored_takes, mid)
    out = []
    for source, name in enumerate(cal.SOURCES):
        group = as_judged(takes, weights, source, keep)
        if group:
            shown = cal.figures(group, fits, other, lengths, sharpness, mid, competing)
            out.append(name + ': ' + ', '.join(
                f'{k} {v:.3f}' if k.startswith('AUC') else f'{k} {v:.1f}'
                for k, v in shown.items()))
    return f'sharpness {sharpness}, midpoint {mid:.3f}, threshold {competing:.3f}', out


def dev_fits(takes):
    dev = as_judged(takes, {}, 0)
    return cal.phone_fits(dev)


def pair_of(take):
    return tuple(sorted((take['said'], take['other']))) if take['contrast'] and 'other' in take else None


def cross_validated(takes):
    """Each development voice judged by a verdict and a calibration trained
    on the other development voices: the figures averaged over the voices,
    without the verdict and with it."""
    voices = sorted({t['voice'] for t in takes.values() if t['source'] == 0})
    sums = [collections.Counter(), collections.Counter()]
    for voice in voices:
        fold = {n: dict(t, source=1 if t['voice'] == voice else 0)
                for n, t in takes.items() if t['source'] == 0}
        fits, other = dev_fits(fold)
        weights = train(labelled(fold, fits, other, lambda t: True))
        for sums_of, w in zip(sums, ({}, weights)):
            dev = as_judged(fold, w, 0)
            fits_w, other_w = cal.phone_fits(dev)
            lengths = cal.usual_lengths(dev)
            sharpness, mid, scored_takes = cal.choose(dev, fits_w, other_w, lengths)
            competing = cal.threshold(scored_takes, mid)
            shown = cal.figures(as_judged(fold, w, 1), fits_w, other_w, lengths, sharpness, mid,
                                competing)
            sums_of.update({k: v / len(voices) for k, v in shown.items()})
    for name, sums_of in zip(('without the verdict', 'with the verdict'), sums):
        print(f'each development voice, trained on the others, {name}: ' + ', '.join(
            f'{k} {v:.3f}' if k.startswith('AUC') else f'{k} {v:.1f}' for k, v in sums_of.items()))


def main():
    mode = sys.argv[1] if len(sys.argv) > 2 else ''
    takes = load(sys.argv[-1])
    fits, other = dev_fits(takes)
    if mode == '--cross-validate':
        cross_validated(takes)
        return
    if mode == '--held-out-pairs':
        pairs = sorted({pair_of(t) for t in takes.values() if pair_of(t)})
        held = set(pairs[1::2])
        weights = train(labelled(takes, fits, other, lambda t: pair_of(t) not in held))
        for name, w in (('without the verdict', {}), ('verdict trained without them', weights)):
            line, out = judged(takes, w, lambda t: not t['contrast'] or pair_of(t) in held)
            print(f'held-out pairs ({len(held)} of {len(pairs)}), {name}: {line}')
            print('\n'.join('  ' + o for o in out))
        return
    rows = labelled(takes, fits, other, lambda t: True)
    weights = train(rows)
    if mode == '--judge':
        for name, w in (('without the verdict', {}), ('with the verdict', weights)):
            line, out = judged(takes, w)
            print(f'{name}: {line}')
            print('\n'.join('  ' + o for o in out))
        return
    print(HEADER.format(right=sum(r[3] for r in rows), wrong=sum(1 - r[3] for r in rows)))
    for (phone, c), w in sorted(weights.items()):
        print(f'    {{"{phone}", "{c}", {w:.4f}}},')
    print(FOOTER.format())


if __name__ == '__main__':
    main()
