// block: two small pool allocators for the min-cut solver.
//
// `Block<Item>` hands out runs of consecutive items from a chain of fixed-size blocks and never
// frees single items; the solver uses it for the changed list (indices of nodes whose tree
// membership changed). `DBlock<Item>` hands out and takes back single items, threading the free
// ones into a list through the items themselves; the solver uses it for the cells of its orphan
// list, so that the hot loop never calls the general allocator once the pool is warm.
//
// Usage:
//   Block<int> changed(128);
//   int* p = changed.New(1); *p = 7;
//   for (int* q = changed.ScanFirst(); q; q = changed.ScanNext()) ...
//
//   DBlock<Cell> pool(128);
//   Cell* c = pool.New(); ... pool.Delete(c);
//
// Details: both pools take an optional error handler (a function taking the message). When a
// block cannot be allocated the message "Not enough memory!" is passed to the handler, if any,
// and the process ends with exit status 1. Items must be trivially copyable: the pools never run
// constructors or destructors. Blocks are allocated with malloc and aligned for `Item`.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

namespace blockdetail {

/// Passes `msg` to `handler` (if any) and ends the process with exit status 1.
[[noreturn]] inline void fatal(void (*handler)(char*), const char* msg)
{
    if (handler)
        handler(const_cast<char*>(msg));
    std::exit(1);
}

constexpr const char* kNoMemory = "Not enough memory!";

}  // namespace blockdetail

/// Pool of items handed out in runs of consecutive items; items are freed all at once.
template <class Item>
class Block
{
    static_assert(std::is_trivially_copyable<Item>::value, "Block items must be plain data");

public:
    /// A pool whose blocks hold `size` items each; `err_function` receives the fatal message.
    explicit Block(int size, void (*err_function)(char*) = nullptr)
        : first(nullptr), last(nullptr), block_size(size), error_function(err_function)
    {}

    /// Frees every block.
    ~Block()
    {
        while (first) {
            block* next = first->next;
            std::free(first);
            first = next;
        }
    }

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    /// Room for `num` consecutive items, valid until the pool is destroyed or `Reset`.
    Item* New(int num = 1)
    {
        // Use the current block while it has room; otherwise move on along the chain (blocks
        // kept by Reset), and append a fresh block when the chain ends.
        while (!last || last->current + num > last->end) {
            if (last && last->next) {
                last = last->next;
                continue;
            }
            int items = num > block_size ? num : block_size;
            block* b = static_cast<block*>(std::malloc(sizeof(block) + sizeof(Item) * items));
            if (!b)
                blockdetail::fatal(error_function, blockdetail::kNoMemory);
            b->current = b->data();
            b->end = b->data() + items;
            b->next = nullptr;
            if (last)
                last->next = b;
            else
                first = b;
            last = b;
        }
        Item* t = last->current;
        last->current += num;
        return t;
    }

    /// First item handed out since construction or the last `Reset` (null if none). Scanning
    /// visits the items in the order they were handed out.
    Item* ScanFirst()
    {
        scan_block = first;
        scan_pos = first ? first->data() : nullptr;
        return ScanNext();
    }

    /// Next item of the scan started by `ScanFirst` (null at the end).
    Item* ScanNext()
    {
        while (scan_block) {
            if (scan_pos < scan_block->current)
                return scan_pos++;
            if (scan_block == last)
                break;
            scan_block = scan_block->next;
            if (scan_block)
                scan_pos = scan_block->data();
        }
        scan_block = nullptr;
        return nullptr;
    }

    /// Forgets every item but keeps the blocks for reuse.
    void Reset()
    {
        for (block* b = first; b; b = b->next)
            b->current = b->data();
        last = first;
    }

private:
    // Header of a block; the items follow it, aligned for Item.
    struct alignas(alignof(Item) > alignof(void*) ? alignof(Item) : alignof(void*)) block
    {
        Item* current;  ///< first free item
        Item* end;      ///< one past the last item
        block* next;    ///< next block of the chain

        Item* data() { return reinterpret_cast<Item*>(this + 1); }
    };

    block* first;
    block* last;  ///< the block being filled
    int block_size;
    void (*error_function)(char*);
    block* scan_block = nullptr;
    Item* scan_pos = nullptr;
};

/// Pool of single items with a free list threaded through the unused items.
template <class Item>
class DBlock
{
    static_assert(std::is_trivially_copyable<Item>::value, "DBlock items must be plain data");

public:
    /// A pool whose blocks hold `size` items each; `err_function` receives the fatal message.
    explicit DBlock(int size, void (*err_function)(char*) = nullptr)
        : first(nullptr), first_free(nullptr), block_size(size), error_function(err_function)
    {}

    /// Frees every block (items still handed out become invalid).
    ~DBlock()
    {
        while (first) {
            block* next = first->next;
            std::free(first);
            first = next;
        }
    }

    DBlock(const DBlock&) = delete;
    DBlock& operator=(const DBlock&) = delete;

    /// One item, taken from the free list; a new block is added when the list is empty.
    Item* New()
    {
        if (!first_free) {
            block* b = static_cast<block*>(std::malloc(sizeof(block) + sizeof(cell) * block_size));
            if (!b)
                blockdetail::fatal(error_function, blockdetail::kNoMemory);
            b->next = first;
            first = b;
            // Thread the new items into the free list in address order.
            cell* c = b->data();
            for (int k = 0; k + 1 < block_size; ++k)
                c[k].next_free = &c[k + 1];
            c[block_size - 1].next_free = nullptr;
            first_free = c;
        }
        cell* c = first_free;
        first_free = c->next_free;
        return &c->item;
    }

    /// Returns `t`, obtained from `New` of this pool, to the free list.
    void Delete(Item* t)
    {
        cell* c = reinterpret_cast<cell*>(t);
        c->next_free = first_free;
        first_free = c;
    }

private:
    // An item or, while it is free, a link of the free list.
    union cell
    {
        Item item;
        cell* next_free;
    };

    struct alignas(alignof(cell) > alignof(void*) ? alignof(cell) : alignof(void*)) block
    {
        block* next;  ///< the block allocated before this one

        cell* data() { return reinterpret_cast<cell*>(this + 1); }
    };

    block* first;
    cell* first_free;
    int block_size;
    void (*error_function)(char*);
};
