// Real workbooks for the window tests, written at test time by the same
// openpyxl script as the reader's end-to-end test (tools/fixtures).
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

const script = resolve(import.meta.dirname, '..', '..', 'tools', 'fixtures', 'make_workbooks.py');
// The system interpreter has the system's openpyxl, which scripts/setup
// installs; another python3 earlier on the PATH may not.
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// Writes ledger.xlsx, sheets.xlsx, formulas.xlsx and layout.xlsx into
// `folder` and answers their paths by name.
export function makeWorkbooks(folder) {
  execFileSync(python, [script, folder], { stdio: ['ignore', 'ignore', 'pipe'] });
  return {
    ledger: join(folder, 'ledger.xlsx'),
    sheets: join(folder, 'sheets.xlsx'),
    formulas: join(folder, 'formulas.xlsx'),
    layout: join(folder, 'layout.xlsx'),
  };
}

// Sets cells of one sheet of an existing workbook through openpyxl, keeping
// everything else it holds: `cells` maps references such as "D8" to values.
export function setCells(path, sheet, cells) {
  const script = `
import json, sys
from openpyxl import load_workbook
path, sheet, cells = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
wb = load_workbook(path)
for ref, value in cells.items():
    wb[sheet][ref] = value
wb.save(path)
`;
  execFileSync(python, ['-c', script, path, sheet, JSON.stringify(cells)], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
}
