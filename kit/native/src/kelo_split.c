/* Split-screen state that the host writes and the game's patched code reads. */
int kelo_split = 0;
int kelo_split_req = -1; /* 0 or 1 pending; -1: nothing pending */
int kelo_split_hint = 0;
int kelo_split_layout = 0; /* 0 top/bottom, 1 left/right */
int kelo_split_lr = 0;     /* the layout latched at test start */
int kelo_split_share = 0;
int kelo_p2_pilot = -1; /* -1: player 2 flies player 1's pilot */
