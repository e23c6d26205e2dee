"""A small writer of compound files for the compound-file reader's tests.

    import cfb_writer
    data, layout = cfb_writer.build({'WordDocument': b'...', 'Dir/Inner': b'...'}, **options)

Paths name streams; "/" separates the storages that hold them (made as
needed). Options: sector_shift (9), mini_shift (6), cutoff (4096),
old_signature (False), major (3; 4 sets the directory-sector count and pads
the header to a sector, as version-4 files with 4096-byte sectors have them). The directory's trees are ordered by name
length, then by the names' code units exactly (the reader's order), and kept
balanced. `layout` tells where things lie so that a test can damage the
file: entry(path) the entry index, entry_offset(index), fat_offset(sector)
the file offset of the FAT entry of a sector, minifat_offset(mini sector)
that of a MiniFAT entry, chain(path) a stream's sector chain, start(path) its
first (mini) sector, difat_sectors, sector_offset(n).
"""
import struct

FREE, END, FATSECT, DIFSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFF
SIGNATURE = bytes.fromhex('D0CF11E0A1B11AE1')
OLD_SIGNATURE = bytes.fromhex('0E11FC0DD0CF11E0')


class Node:
    def __init__(self, name, kind, data=b''):
        self.name, self.kind, self.data = name, kind, data
        self.children = {}
        self.index = None
        self.left = self.right = self.child = NOSTREAM
        self.start, self.size = END, len(data)


def _key(name):
    return (len(name.encode('utf-16-le')), name.encode('utf-16-be'))


def _tree(nodes):
    """Balanced tree over the sorted nodes; returns the root's index."""
    if not nodes:
        return NOSTREAM
    middle = len(nodes) // 2
    root = nodes[middle]
    root.left = _tree(nodes[:middle])
    root.right = _tree(nodes[middle + 1:])
    return root.index


def build(streams, sector_shift=9, mini_shift=6, cutoff=4096, old_signature=False, major=3):
    ss = 1 << sector_shift
    ms = 1 << mini_shift
    root = Node('Root Entry', 5)
    order = [root]
    for path, data in streams.items():
        node = root
        parts = path.split('/')
        for part in parts[:-1]:
            if part not in node.children:
                node.children[part] = Node(part, 1)
                order.append(node.children[part])
            node = node.children[part]
        node.children[parts[-1]] = Node(parts[-1], 2, data)
        order.append(node.children[parts[-1]])
    for i, node in enumerate(order):
        node.index = i
    for node in order:
        node.child = _tree(sorted(node.children.values(), key=lambda n: _key(n.name)))

    sectors = []   # contents, one per sector
    fat = {}       # sector -> next

    def chain_of(data, unit=ss):
        if not data:
            return END, []
        count = (len(data) + ss - 1) // ss
        first = len(sectors)
        for k in range(count):
            sectors.append(data[k * ss:(k + 1) * ss].ljust(ss, b'\0'))
            fat[first + k] = first + k + 1 if k + 1 < count else END
        return first, list(range(first, first + count))

    # Small streams in the mini stream, the others in sectors of their own.
    mini = bytearray()
    minifat = []
    chains = {}
    for node in order:
        if node.kind != 2 or not node.data:
            continue
        if len(node.data) < cutoff:
            count = (len(node.data) + ms - 1) // ms
            node.start = len(minifat)
            for k in range(count):
                minifat.append(node.start + k + 1 if k + 1 < count else END)
            mini += node.data.ljust(count * ms, b'\0')
        else:
            node.start, chains[node.index] = chain_of(node.data)
    root.start, _ = chain_of(bytes(mini))
    root.size = len(mini)
    minifat_start, _ = chain_of(b''.join(struct.pack('<I', e) for e in minifat))

    def entry(node):
        name = node.name.encode('utf-16-le')
        raw = name.ljust(64, b'\0')[:64]
        raw += struct.pack('<HBB', len(name) + 2, node.kind, 1)
        raw += struct.pack('<III', node.left, node.right, node.child)
        raw += bytes(16) + struct.pack('<I', 0) + bytes(16)
        raw += struct.pack('<III', node.start, node.size if node.kind != 1 else 0, 0)
        return raw
    directory = b''.join(entry(n) for n in order)
    empty = (bytes(64) + struct.pack('<HBB', 0, 0, 0) + struct.pack('<III', NOSTREAM, NOSTREAM, NOSTREAM)
             + bytes(48))
    while len(directory) % ss:
        directory += empty
    directory_start, _ = chain_of(directory)

    # FAT and DIFAT sectors after the rest: enough to cover every sector.
    per = ss // 4
    data_count = len(sectors)
    fats = difats = 0
    while True:
        total = data_count + fats + difats
        need_fats = (total + per - 1) // per
        need_difats = max(0, (need_fats - 109 + per - 2) // (per - 1))
        if (need_fats, need_difats) == (fats, difats):
            break
        fats, difats = need_fats, need_difats
    fat_sectors = list(range(data_count, data_count + fats))
    difat_sectors = list(range(data_count + fats, data_count + fats + difats))
    for s in fat_sectors:
        fat[s] = FATSECT
    for s in difat_sectors:
        fat[s] = DIFSECT
    table = [fat.get(s, FREE) for s in range(fats * per)]
    for k in range(fats):
        sectors.append(b''.join(struct.pack('<I', e) for e in table[k * per:(k + 1) * per]))
    rest = fat_sectors[109:]
    for k, s in enumerate(difat_sectors):
        numbers = rest[k * (per - 1):(k + 1) * (per - 1)]
        numbers += [FREE] * (per - 1 - len(numbers))
        following = difat_sectors[k + 1] if k + 1 < len(difat_sectors) else END
        sectors.append(b''.join(struct.pack('<I', e) for e in numbers + [following]))

    header = (OLD_SIGNATURE if old_signature else SIGNATURE) + bytes(16)
    header += struct.pack('<HHHHH', 0x3E, major, 0xFFFE, sector_shift, mini_shift)
    header += bytes(6)
    header += struct.pack('<II', len(directory) // ss if major == 4 else 0, fats)
    header += struct.pack('<II', directory_start, 0)
    header += struct.pack('<III', cutoff, minifat_start, (len(minifat) * 4 + ss - 1) // ss)
    header += struct.pack('<II', difat_sectors[0] if difat_sectors else END, difats)
    difat = fat_sectors[:109] + [FREE] * (109 - min(109, len(fat_sectors)))
    header += b''.join(struct.pack('<I', e) for e in difat)
    assert len(header) == 512
    # Sector n at 512 + n x its size; version-4 files have a header sector of
    # 4096 bytes, as the published format lays them out.
    prefix = header.ljust(ss, b'\0') if major == 4 else header
    data = bytearray(prefix + b''.join(sectors))

    class Layout:
        pass
    layout = Layout()
    layout.sector_size = ss
    layout.difat_sectors = difat_sectors
    layout.fat_sectors = fat_sectors
    by_path = {}
    for path in streams:
        node = root
        parts = path.split('/')
        for k, part in enumerate(parts):
            node = node.children[part]
            by_path['/'.join(parts[:k + 1])] = node
    layout.entry = lambda path: by_path[path].index if path else 0
    layout.sector_offset = lambda n: len(prefix) + n * ss
    layout.entry_offset = lambda i: layout.sector_offset(directory_start + (i * 128) // ss) + (i * 128) % ss
    layout.fat_offset = lambda s: layout.sector_offset(fat_sectors[s // per]) + 4 * (s % per)
    layout.chain = lambda path: chains.get(by_path[path].index, [])
    layout.minifat_offset = lambda m: layout.sector_offset(minifat_start) + 4 * m
    layout.start = lambda path: by_path[path].start
    return data, layout
