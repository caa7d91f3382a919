#!/usr/bin/python3
# Reads cells of the first sheet of the document LibreOffice has open, over
# its UNO pipe: calc_cells.py PIPE COLUMNS ROWS [WAIT_SECONDS], PIPE the name
# given to soffice --accept=pipe,name=PIPE;urp;. Prints one
# line a row, the cells parted by tabs, each "VALUE:12.345", "TEXT:kg" or
# "EMPTY:"; waits up to WAIT_SECONDS for LibreOffice to answer with a
# spreadsheet open (exit code 3 when it does not).
import sys
import time

import uno


def document(pipe, wait):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    until = time.time() + wait
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
            doc = desktop.getCurrentComponent()
            if doc is not None and hasattr(doc, "Sheets"):
                return doc
        except Exception:
            pass
        if time.time() > until:
            return None
        time.sleep(0.3)


def main():
    pipe, columns, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    wait = float(sys.argv[4]) if len(sys.argv) > 4 else 0
    doc = document(pipe, wait)
    if doc is None:
        sys.exit(3)
    sheet = doc.Sheets.getByIndex(0)
    for r in range(rows):
        cells = []
        for c in range(columns):
            cell = sheet.getCellByPosition(c, r)
            kind = cell.getType().value
            if kind == "VALUE":
                cells.append("VALUE:%s" % repr(cell.getValue()))
            elif kind == "EMPTY":
                cells.append("EMPTY:")
            else:
                cells.append("TEXT:%s" % cell.getString())
        print("\t".join(cells))


main()
