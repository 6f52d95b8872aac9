"""The emulator's data set for the benchmarks: one user per benchmark, so each catalogue is
exactly the size its benchmark names."""

BENCH_UID = 2024
SYNC_PLAYLIST = "sync20"
LIST_PLAYLIST = "list100"
READ_PLAYLIST = "read100"
SYNC_TRACK_SECONDS = 119  # a 44.1 kHz 16-bit stereo WAV of 20.02 MiB, as the emulator makes it
LIST_TRACK_SECONDS = 1
READ_TRACK_SECONDS = 10  # 1.7 MiB of WAV: more than the first bytes a read asks for
SYNC_TRACK_IDS = [f"s{n:03d}" for n in range(20)]
READ_TRACK_IDS = [f"r{n:03d}" for n in range(100)]

USERS = {
    # login: (token, uid, number of playlists in the catalogue)
    "bench": ("b3nchb3nchb3nchb3nchb3nchb3nch01", BENCH_UID, None),
    "startup": ("5t4rtup5t4rtup5t4rtup5t4rtup5t01", 2025, 1000),
    "frontend": ("fr0nt3ndfr0nt3ndfr0nt3ndfr0nt01", 2026, 500),
}


def _track(track_id, n, seconds, file_format="WAV"):
    return {"id": track_id, "title": f"Ёлка Track {n}", "post": "Original Mix",
            "artist": f"Артист {n % 37}", "srv": "3", "hash_high": f"{n:08x}",
            "adddate": f"2024-{1 + n % 12:02d}-{1 + n % 28:02d} 12:00:{n % 60:02d}",
            "file_format": file_format, "seconds": seconds}


def _filler_playlists(owner, count, pool):
    """`count` playlists of ten tracks each from the shared pool, own and liked mixed."""
    lists, refs = [], []
    for p in range(count):
        pid = f"{owner}-{p}"
        tracks = [pool[(p * 10 + i) % len(pool)]["id"] for i in range(10)]
        lists.append({"id": pid, "name": f"Плейлист {p} Deep House Ёлка_Mix!",
                      "owner": owner, "tracks": tracks})
        refs.append({"id": pid, "category": "own" if p % 3 else "liked"})
    return lists, refs


def data_set():
    sync_tracks = [_track(tid, n, SYNC_TRACK_SECONDS) for n, tid in enumerate(SYNC_TRACK_IDS)]
    read_tracks = [_track(tid, n, READ_TRACK_SECONDS) for n, tid in enumerate(READ_TRACK_IDS)]
    list_tracks = [_track(f"l{n:03d}", n, LIST_TRACK_SECONDS) for n in range(100)]
    pool = [_track(f"f{n:03d}", n, 5, "FLAC") for n in range(100)]
    playlists = [
        {"id": SYNC_PLAYLIST, "name": "Sync twenty", "owner": "bench",
         "tracks": [t["id"] for t in sync_tracks]},
        {"id": LIST_PLAYLIST, "name": "Listing hundred", "owner": "bench",
         "tracks": [t["id"] for t in list_tracks]},
        {"id": READ_PLAYLIST, "name": "Read hundred", "owner": "bench",
         "tracks": READ_TRACK_IDS},
    ]
    users = []
    for login, (token, uid, count) in USERS.items():
        refs = [{"id": SYNC_PLAYLIST, "category": "own"},
                {"id": LIST_PLAYLIST, "category": "own"},
                {"id": READ_PLAYLIST, "category": "own"}] if count is None else []
        if count:
            lists, refs = _filler_playlists(login, count, pool)
            playlists += lists
        users.append({"login": login, "email": f"{login}@zornet.localhost",
                      "password": f"{login}-password", "token": token, "uid": uid,
                      "format": "flac", "status": "premium", "playlists": refs})
    return {"min_version": 3, "audio_seconds": 10, "demo_user": "bench", "users": users,
            "playlists": playlists, "tracks": sync_tracks + list_tracks + read_tracks + pool}
