"""A small writer of Word binary documents for the Word parser's tests.

    import word_writer
    data = word_writer.build(word_writer.Document(text='Hello\\r'))

A Document holds the main text and what the parser reads beside it; build
gives the file's bytes: a compound file (cfb_writer) with "WordDocument" and,
for Word 97, "1Table", or with plain=True the WordDocument stream alone, its
tables inside it.

- version 2 (Word 97, nFib 193) or 1 (Word 6, nFib 104, one byte a
  character, tables in the WordDocument stream);
- pieces: a list of Piece(text, compressed=False, prm=0); without pieces the
  whole text is one piece (version 2) or the fcMin..fcMac range (version 1,
  unless complex);
- character runs and paragraph runs: lists of (character count, property
  list bytes or None) over the text (a paragraph run's bytes start with its
  style's istd), each kind on one FKP page unless a run
  says page_break (a Run); by default one run of each without properties;
- styles: a list of Style(sgc, base, lists, name); the default is one
  paragraph style "Normal" on no base;
- fonts: names; prc: property lists of the CLX's Prc blocks;
- flags (the FIB's flags word), chs, chs_tables, nfib, ccp_text override,
  cpn_chp (the FIB's character page count, default the table's),
  chp_bin_entries (the character bin table cut to that many pages), and a
  function `damage(word, table, layout)` that may change the streams last.
"""
import struct

import cfb_writer

PAGE = 512
NO_STYLE = 4095
COMPLEX, ENCRYPTED, WHICH_TABLE, EXT_CHAR = 1 << 2, 1 << 8, 1 << 9, 1 << 12


# Where the FIB fields lie: name, (Word 97 offset, size), (Word 6 offset, size).
FIB_FIELDS = [
    ('fc_clx', (418, 4), (352, 4)), ('lcb_clx', (422, 4), (None, 4)),
    ('fc_stshf', (162, 4), (96, 4)), ('lcb_stshf', (166, 4), (None, 4)),
    ('cpn_chp', (116, 4), (398, 2)), ('fc_chp', (250, 4), (184, 4)), ('lcb_chp', (254, 4), (188, 4)),
    ('cpn_pap', (128, 4), (400, 2)), ('fc_pap', (258, 4), (192, 4)), ('lcb_pap', (262, 4), (196, 4)),
    ('fc_ffn', (274, 4), (208, 4)), ('lcb_ffn', (278, 4), (212, 4)),
]


class Piece:
    def __init__(self, text, compressed=False, prm=0, encoding='cp1252'):
        self.text, self.compressed, self.prm, self.encoding = text, compressed, prm, encoding


class Style:
    def __init__(self, sgc=1, base=NO_STYLE, lists=None, name='Normal', empty=False):
        self.sgc, self.base, self.name, self.empty = sgc, base, name, empty
        # Paragraph styles: the PAPX list (istd first), the CHPX list.
        self.lists = lists if lists is not None else ([struct.pack('<H', 0), b''] if sgc == 1 else [b''])


class Run:
    # wide: a Word 97 PAPX in its other form, a 0 byte, then the count of
    # 16-bit words.
    def __init__(self, count, grpprl=None, page_break=False, wide=False):
        self.count, self.grpprl, self.page_break, self.wide = count, grpprl, page_break, wide


class Document:
    def __init__(self, text='', **options):
        self.text = text
        self.version = options.pop('version', 2)
        self.pieces = options.pop('pieces', None)
        self.chpx = options.pop('chpx', None)
        self.papx = options.pop('papx', None)
        self.styles = options.pop('styles', None)
        self.fonts = options.pop('fonts', ['Times New Roman'])
        self.prc = options.pop('prc', [])
        self.flags = options.pop('flags', 0)
        self.chs = options.pop('chs', 0)
        self.chs_tables = options.pop('chs_tables', 0)
        self.nfib = options.pop('nfib', 193 if self.version == 2 else 104)
        self.ccp_text = options.pop('ccp_text', None)
        self.cpn_chp = options.pop('cpn_chp', None)
        self.chp_bin_entries = options.pop('chp_bin_entries', None)
        self.encoding = options.pop('encoding', 'cp1252')
        self.plain = options.pop('plain', False)
        self.damage = options.pop('damage', None)
        self.stshi_extra = options.pop('stshi_extra', b'')
        if options:
            raise TypeError('unknown options: %s' % ', '.join(options))


def sprm(opcode, operand):
    """One Word 97 sprm."""
    return struct.pack('<H', opcode) + operand


def _pad(data, size):
    return data + b'\0' * (-len(data) % size)


def _runs(layout, length):
    if layout is None:
        return [Run(length)]
    return [r if isinstance(r, Run) else Run(*r) for r in layout]


def _stylesheet(doc):
    styles = doc.styles if doc.styles is not None else [Style()]
    narrow = doc.version == 1
    cb_base = 8 if narrow else 10
    header = struct.pack('<HHHHHH', len(styles), cb_base, 0, 0, 0, 0) + struct.pack('<HHH', 0, 0, 0) + doc.stshi_extra
    out = struct.pack('<H', len(header)) + header
    for style in styles:
        if style.empty:
            out += struct.pack('<H', 0)
            continue
        body = struct.pack('<HHH', 0, (style.base << 4) | style.sgc, len(style.lists)) + b'\0' * (cb_base - 6)
        if narrow:
            name = style.name.encode(doc.encoding)
            body += bytes([len(name)]) + name + b'\0'
        else:
            body += struct.pack('<H', len(style.name)) + style.name.encode('utf-16-le') + b'\0\0'
        if len(body) % 2:
            body += b'\0'
        for upx in style.lists:
            body += struct.pack('<H', len(upx)) + upx
            if len(body) % 2:
                body += b'\0'
        out += struct.pack('<H', len(body)) + body
    return out


def _fonts(doc):
    if doc.version == 2:
        out = struct.pack('<HH', len(doc.fonts), 0)
        for name in doc.fonts:
            entry = b'\0' * 39 + name.encode('utf-16-le') + b'\0\0'
            out += bytes([len(entry)]) + entry
        return out
    entries = b''
    for name in doc.fonts:
        entry = b'\0' * 5 + name.encode(doc.encoding) + b'\0'
        entries += bytes([len(entry)]) + entry
    return struct.pack('<H', 2 + len(entries)) + entries


def _fkp(kind, runs, first_fc, width, version, last_fc=None):
    """FKP pages for the runs from first_fc on; returns [(first fc, page bytes)]."""
    pages, group, fc = [], [], first_fc
    groups = []
    for n, run in enumerate(runs):
        if run.page_break and group:
            groups.append(group)
            group = []
        end = fc + run.count * width
        if n == len(runs) - 1 and last_fc is not None:
            end = last_fc
        group.append((fc, end, run.grpprl, run.wide))
        fc = end
    groups.append(group)
    entry = 1 if kind == 'chp' else (13 if version == 2 else 7)
    for group in groups:
        page = bytearray(PAGE)
        crun = len(group)
        page[PAGE - 1] = crun
        for i, (start, _, _, _) in enumerate(group):
            struct.pack_into('<I', page, 4 * i, start)
        struct.pack_into('<I', page, 4 * crun, group[-1][1])
        top = PAGE - 1
        for i, (_, _, grpprl, wide) in enumerate(group):
            if grpprl is None and kind == 'chp':
                continue
            if kind == 'chp':
                data = bytes([len(grpprl)]) + grpprl
            else:
                body = grpprl if grpprl is not None else struct.pack('<H', 0)
                if version == 2 and wide:
                    if len(body) % 2:
                        body += b'\0'
                    data = bytes([0, len(body) // 2]) + body
                elif version == 2:
                    if len(body) % 2 == 0:
                        body += b'\0'
                    data = bytes([(len(body) + 1) // 2]) + body
                else:
                    if len(body) % 2:
                        body += b'\0'
                    data = bytes([len(body) // 2]) + body
            top = (top - len(data)) & ~1
            page[top:top + len(data)] = data
            page[4 * (crun + 1) + i * entry] = top // 2
        pages.append((group[0][0], bytes(page), group[-1][1]))
    return pages


def build(doc, layout_out=None):
    v2 = doc.version == 2
    fib_size = (432 if doc.plain else 1024) if v2 else 768
    pieces = doc.pieces
    if pieces is None:
        pieces = [Piece(doc.text, compressed=not v2, encoding=doc.encoding)]
    # The text, piece by piece.
    word = bytearray(fib_size)
    descriptors, cps, cp = [], [], 0
    for piece in pieces:
        narrow = piece.compressed or not v2
        data = piece.text.encode(piece.encoding if narrow else 'utf-16-le')
        at = len(word)
        word += data
        fc = (at * 2) | 0x40000000 if (narrow and v2) else at
        cps.append(cp)
        descriptors.append((fc, piece.prm))
        cp += len(piece.text)
    cps.append(cp)
    text_start, text_end = fib_size, len(word)
    width = 2 if v2 and not pieces[0].compressed else 1
    total = cp
    word = bytearray(_pad(bytes(word), PAGE))

    ends = {}

    def pages_of(kind, layout):
        nonlocal word
        runs = _runs(layout, total)
        first_page = len(word) // PAGE
        # Without runs of its own, one run over all the text's bytes.
        built = _fkp(kind, runs, text_start, width, doc.version, text_end if layout is None else None)
        for _, page, _ in built:
            word += page
        ends[kind] = built[-1][2]
        return [(fc, first_page + i) for i, (fc, _, _) in enumerate(built)]

    chp_pages = pages_of('chp', doc.chpx)
    pap_pages = pages_of('pap', doc.papx)

    def bin_table(entries, kind):
        fcs = [fc for fc, _ in entries] + [ends[kind]]
        out = b''.join(struct.pack('<I', f) for f in fcs)
        out += b''.join(struct.pack('<I' if v2 else '<H', p) for _, p in entries)
        return out

    # The table stream (Word 97) or the tables after the pages (Word 6, and
    # plain files).
    in_word = not v2 or doc.plain
    table = bytearray()
    base = len(word) if in_word else 0
    if doc.plain:
        # Everything in the first 512 bytes' reach: no FKP pages.
        word = bytearray(word[:text_end])
        base = len(word)
        chp_pages, pap_pages = [], []
    fields = {}

    def put(name, data):
        fields['fc_' + name] = base + len(table)
        fields['lcb_' + name] = len(data)
        table.extend(data)
        if len(table) % 2:
            table.append(0)

    clx = b''.join(b'\x01' + struct.pack('<H', len(p)) + p for p in doc.prc)
    plc = b''.join(struct.pack('<I', c) for c in cps)
    plc += b''.join(struct.pack('<HIH', 0, fc, prm) for fc, prm in descriptors)
    clx += b'\x02' + struct.pack('<I', len(plc)) + plc
    put('clx', clx)
    put('stshf', _stylesheet(doc))
    put('chp', bin_table(chp_pages[:doc.chp_bin_entries], 'chp') if chp_pages else b'')
    put('pap', bin_table(pap_pages, 'pap') if pap_pages else b'')
    put('ffn', _fonts(doc))
    if in_word:
        word += table

    def u16(off, value):
        struct.pack_into('<H', word, off, value & 0xFFFF)

    def u32(off, value):
        struct.pack_into('<I', word, off, value & 0xFFFFFFFF)

    u16(0, 0xA5EC)
    u16(2, doc.nfib)
    u16(0x0A, doc.flags | (WHICH_TABLE | EXT_CHAR if v2 else 0))
    u16(0x14, doc.chs)
    u16(0x16, doc.chs_tables)
    u32(0x18, text_start)
    u32(0x1C, text_end)
    ccp = doc.ccp_text if doc.ccp_text is not None else total
    u32(76 if v2 else 52, ccp)
    cpn_chp = doc.cpn_chp if doc.cpn_chp is not None else len(chp_pages)
    if v2:
        # The counts of the FIB's blocks, as Word 97 writes them.
        u16(32, 14)
        u16(62, 22)
        u16(152, 93)
    values = dict(fields, cpn_chp=cpn_chp, cpn_pap=len(pap_pages))
    for name, (v2_offset, v2_size), (v1_offset, v1_size) in FIB_FIELDS:
        offset, size = (v2_offset, v2_size) if v2 else (v1_offset, v1_size)
        if offset is not None:
            (u32 if size == 4 else u16)(offset, values[name])
    fields['text_start'] = text_start
    if layout_out is not None:
        layout_out.update(fields)
    if doc.damage:
        doc.damage(word, table, fields)
    if doc.plain:
        return bytes(word)
    streams = {'WordDocument': bytes(word)}
    if v2:
        streams['1Table'] = bytes(table)
    data, _ = cfb_writer.build(streams)
    return data
