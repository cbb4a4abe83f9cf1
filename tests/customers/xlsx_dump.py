#!/usr/bin/env python3
"""Prints a spreadsheet's first sheet as JSON: its cells (value as text, type), its merged
ranges, for tests that read back what the export wrote."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
rows = []
for row in sheet.iter_rows():
    rows.append([{"v": "" if c.value is None else str(c.value), "t": c.data_type} for c in row])
print(json.dumps({"title": sheet.title, "rows": rows,
                  "merged": sorted(str(r) for r in sheet.merged_cells.ranges)}, ensure_ascii=False))
