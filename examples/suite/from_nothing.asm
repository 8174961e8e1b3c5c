;@08000 EA EA 6B
; No "+": the working ROM starts empty, and the image must be exactly
; 0x8003 bytes: zeros up to $018000, then the three bytes listed.
org $018000
nop
nop
rtl
