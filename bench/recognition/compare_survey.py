#!/usr/bin/env python3
"""Two runs of the score survey side by side.

    score_survey --summary before.tsv ... && score_survey --summary after.tsv
    compare_survey.py before.tsv after.tsv [COLUMN ...]

Prints a Markdown table of the rows both summaries have, each chosen column
as "before → after" (the figure alone where it did not change). Without
columns, the headline figures: right-word p10 and median, pairs told apart,
the AUCs, the difficulty-1 rates and the largest spreads.
"""
import signal
import sys

HEADLINE = [
    'right_p10', 'right_median', 'apart_pct', 'auc_all', 'auc_pairs', 'auc_words',
    'd1_right_pct', 'd1_false_pairs_pct', 'd1_false_words_pct', 'silence_max', 'level_max',
]


def load(path):
    with open(path, encoding='utf-8') as file:
        lines = [line.rstrip('\n').split('\t') for line in file if line.strip()]
    header, rows = lines[0], lines[1:]
    return header, {(row[0], row[1]): dict(zip(header, row)) for row in rows}, [
        (row[0], row[1]) for row in rows]


def cell(before, after):
    if before == after:
        return before or '-'
    return f"{before or '-'} → {after or '-'}"


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    header, before, order = load(argv[1])
    _, after, _ = load(argv[2])
    columns = argv[3:] or HEADLINE
    unknown = [c for c in columns if c not in header]
    if unknown:
        sys.exit(f"no such column: {', '.join(unknown)} (columns: {', '.join(header[2:])})")
    print('| source | condition | ' + ' | '.join(columns) + ' |')
    print('|---|---|' + '---:|' * len(columns))
    for key in order:
        if key not in after:
            continue
        cells = [cell(before[key][c], after[key][c]) for c in columns]
        print(f'| {key[0]} | {key[1]} | ' + ' | '.join(cells) + ' |')


if __name__ == '__main__':
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when read through head
    main(sys.argv)
