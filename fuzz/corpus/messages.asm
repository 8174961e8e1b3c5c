;@+ err "undefined label" "x"
;@"open
lda #1
